// Shared by the fuzz targets: the repo's ZBHOME, a private scratch folder for inputs that
// are read as files, and the command language with everything that reaches outside the
// process (the shell, files named by the input, the process's own state) switched off.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/xut.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace plex::fuzz {

inline void UseTheTreesZbHome() {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/fuzz/"));
    setenv("ZBHOME", (root + "/zbhome").c_str(), 0);
    setenv("ZBARCH", "x86_64_linux", 0);
}

// The connection layer set up once, with its packet size limit lowered to max_packet so
// that a length word from the input cannot ask for a huge buffer.
inline bool ConnectionsWithPacketLimit(double max_packet) {
    UseTheTreesZbHome();
    XutOption opt = XutOptionLookup("_conn_max_packet_size");
    if (opt == nullptr)
        opt = XutOptionCreate("_conn_max_packet_size", X_OPTION_NUMERIC);
    XutOptionSetNum(opt, max_packet);
    return XconnInit() == TRUE;
}

// Cuts the stream into chunks of 1 to 700 bytes, their sizes drawn from the seed, and
// gives each to take in order: the way a socket may hand the bytes over.
template <typename Take> void InChunks(const std::string &stream, std::uint32_t seed, Take take) {
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 700;
        take(stream.substr(at, n));
        at += n;
    }
}

// An output function that drops every line: the library's reports of bad input are
// expected here and would only slow the fuzzer.
inline int DiscardOutput(X_CONST_STR, va_list) {
    return 0;
}

// A print function that formats each line, so the formatting runs, and drops it.
inline int FormatAndDrop(X_CONST_STR format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(line, sizeof line, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    return n;
}

// A fresh folder of this process, made once.
inline const std::string &Scratch() {
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/plexcore66-fuzz-XXXXXX";
        const char *made = mkdtemp(pattern.data());
        if (made == nullptr)
            std::abort();
        return std::string(made);
    }();
    return dir;
}

// The input as the file name in the scratch folder; its path.
inline std::string WriteInput(const char *name, const std::uint8_t *data, std::size_t size) {
    std::string path = Scratch() + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return path;
}

// Consumes the rest of the command, doing nothing.
inline void Ignore(XutLex lex) {
    while (lex->kind != X_LEX_EOF && lex->kind != X_LEX_SEMICOLON)
        XutLexAccept(lex, lex->kind);
}

// Commands that run programs, read or write files the input names, sleep, signal, end the
// process or change its environment do nothing here; options that name files or folders
// are read-only. (The current folder stays: the fuzzer's own paths may be relative to it.)
inline void SafeCommandLanguage() {
    static bool done = false;
    if (done)
        return;
    done = true;
    UseTheTreesZbHome();
    XutOptionLookup("prompt"); // the option table and the commands, made once
    XutCommandLookup("help");
    for (const char *name : {"sh", "source", "cd", "edit", "quit", "_abort", "_alarm", "_sigint",
                             "_sleep", "_putenv", "_set_fd_limit", "_set_time", "_debug_on",
                             "_debug_off", "_debug_set", "_set_frame_count"}) {
        if (XutCommand command = XutCommandLookup(name))
            XutCommandSetParseFunc(command, Ignore);
    }
    XutOptionTraverse(
        [](X_PTR, X_PTR value, X_PTR) -> X_INT4 {
            auto option = static_cast<XutOption>(value);
            X_CONST_STR name = XutOptionGetName(option);
            if (name != nullptr && (std::strstr(name, "file") || std::strstr(name, "dir") ||
                                    std::strstr(name, "path") || std::strstr(name, "home")))
                XutOptionSetReadOnly(option, 1);
            return 0;
        },
        nullptr);
}

} // namespace plex::fuzz
