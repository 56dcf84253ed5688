function(plexcore66_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2)
endfunction()

# Adds every source below DIR to the library objects. New modules need no list edits.
function(plexcore66_add_sources dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  target_sources(plexcore66_obj PRIVATE ${_srcs})
endfunction()
