// Error-file reports over a fuzzed error file: every feedback level, a few entry numbers
// and fixed parameters of each kind, so that any fault of the line reader, the entry search
// or the "$name" expansion shows under the sanitizers. What the reports print is discarded.
#include <plexcore/xut.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string error_dir;
std::string error_root;

void RemoveErrorFile() {
    unlink((error_dir + "/errors.txt").c_str());
    rmdir(error_dir.c_str());
    rmdir(error_root.c_str());
}

std::string ErrorFileName() {
    static std::string name;
    if (name.empty()) {
        char dir[] = "/tmp/plexcore66-errfile-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            std::abort();
        error_root = dir;
        error_dir = error_root + "/error";
        if (mkdir(error_dir.c_str(), 0700) != 0)
            std::abort();
        std::atexit(RemoveErrorFile);
        setenv("ZBERRDIR", dir, 1);
        name = error_dir + "/errors.txt";
    }
    return name;
}

void Reports() {
    for (X_INT4 feedback : {0, 1, 2}) {
        XutErrFeedbackSet(feedback);
        for (X_INT4 number : {1, 2, 100})
            XutErrReportParams("fuzz", number, "%s", "file.txt", "%-8.3f", 2.5, "%hd", 70000, "%ld",
                               LONG_MAX, "%c", 'c', "%05x", 255, "%.300s",
                               "a text longer than some lines", NULL);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string name = ErrorFileName();
    FILE *file = std::fopen(name.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 1);
    XutErrCloseFile();
    Reports();
    XutErrCloseFile();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
    return 0;
}
