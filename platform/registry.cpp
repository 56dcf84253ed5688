// Registry stand-in over files.
#include "platform/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plex::platform {
namespace {

// Keeps string values in plain files, one directory per key and one "values" file in it. The calls
// first turn the key path into a directory through KeyDir, where an empty result means refusal.
// Reading then goes through ReadValues, which checks ownership and mode, and changes go through
// WriteValues, which replaces the file whole. No state is kept in memory between calls, so each
// call sees what is on disk.
constexpr std::size_t kMaxKeyPath = 256;

// The key's directory, or "" when a name in the path is refused.
std::string KeyDir(const char *key_path) {
    if (key_path == nullptr || std::strlen(key_path) > kMaxKeyPath)
        return "";
    std::string dir = RegistryRoot();
    std::string name;
    for (const char *p = key_path;; p++) {
        // The terminator closes the last name just as a backslash closes the others, so an empty
        // path, a doubled backslash or one at either end yields an empty name and is refused.
        // "SYSTEM\Services" becomes "/system/services" below the root.
        if (*p == '\\' || *p == '\0') {
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos)
                return "";
            dir += '/';
            dir += name;
            name.clear();
            if (*p == '\0')
                break;
        } else {
            // Lower case on disk is what makes key names ignore case on a file system that does
            // not.
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
    }
    return dir;
}

// Daemon command lines are run later: only what the user or root alone can change counts.
bool Trusted(const struct stat &st) {
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The lines of the key's "values" file; false when it is missing or not trusted.
bool ReadValues(const std::string &dir, std::vector<std::string> *lines) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !Trusted(st))
        return false;
    std::string path = dir + "/values";
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Checked on the open descriptor, so the file examined is the one that is read, even if the
    // path is renamed over in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st)) {
        close(fd);
        return false;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines->push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without a line end still counts.
    if (!line.empty())
        lines->push_back(line);
    // Closes fd too, which the stream took over at fdopen.
    std::fclose(file);
    return true;
}

// The first "=" ends the name and a line end ends the entry, so neither may occur in a name. A
// value may contain "=": "a=b=c" reads back as a with the value "b=c".
bool ValidName(const char *name) {
    return name != nullptr && *name != '\0' && std::strpbrk(name, "=\r\n") == nullptr;
}

bool ValidValue(const char *value) {
    return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

// Creates the root and every key down to dir, private to the user.
bool MakeKeyDirs(const std::string &dir) {
    // Starts at 1 so that the leading slash does not produce an empty part. "/r/a" makes "/r",
    // then "/r/a"; existing directories keep their mode.
    for (std::size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Writes the lines as the key's values file, whole.
bool WriteValues(const std::string &dir, const std::vector<std::string> &lines) {
    // The temporary file lies in the same directory, so rename stays within one file system and
    // swaps the file in one step.
    std::string path = dir + "/values", temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the expression so that it also runs after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The lengths must agree as well, or "Po" would match the line "Port=1".
bool NameMatches(const std::string &line, const char *name) {
    std::size_t eq = line.find('=');
    return eq != std::string::npos && eq == std::strlen(name) &&
           strncasecmp(line.c_str(), name, eq) == 0;
}

} // namespace

std::string RegistryRoot() {
    // The environment is read on each call, so a changed variable moves the root for the next one.
    // An empty variable counts as unset.
    if (const char *root = std::getenv("PLEXCORE66_REGISTRY"); root != nullptr && *root != '\0')
        return root;
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.plexcore66/registry";
}

bool RegistryGetString(const char *key_path, const char *name, char *out, std::size_t size) {
    if (name == nullptr || out == nullptr || size == 0)
        return false;
    std::string dir = KeyDir(key_path);
    std::vector<std::string> lines;
    if (dir.empty() || !ReadValues(dir, &lines))
        return false;
    for (const std::string &line : lines) {
        if (!NameMatches(line, name))
            continue;
        std::string value = line.substr(line.find('=') + 1);
        // The terminator needs room too: a value of 5 characters takes a size of 6.
        if (value.size() + 1 > size) // never cut: a cut command line is another command
            return false;
        std::memcpy(out, value.c_str(), value.size() + 1);
        return true;
    }
    return false;
}

bool RegistrySetString(const char *key_path, const char *name, const char *value) {
    if (!ValidName(name) || !ValidValue(value))
        return false;
    std::string dir = KeyDir(key_path);
    if (dir.empty() || !MakeKeyDirs(dir))
        return false;
    std::vector<std::string> lines;
    // A key just created has no values file yet; lines then stays empty and the new entry becomes
    // its first.
    ReadValues(dir, &lines);
    std::string entry = std::string(name) + "=" + value;
    bool replaced = false;
    for (std::string &line : lines)
        if (!replaced && NameMatches(line, name)) {
            // Replaced in its old position, so the file order stays; the name takes the caller's
            // spelling.
            line = entry;
            replaced = true;
        }
    if (!replaced)
        lines.push_back(entry);
    return WriteValues(dir, lines);
}

bool RegistryGetValues(const char *key_path,
                       std::vector<std::pair<std::string, std::string>> *values) {
    std::string dir = KeyDir(key_path);
    std::vector<std::string> lines;
    if (dir.empty() || !ReadValues(dir, &lines))
        return false;
    // Cleared only after a successful read, so on failure the caller's list is untouched. Lines
    // without "=" are skipped.
    values->clear();
    for (const std::string &line : lines) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            values->emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

bool RegistrySetValues(const char *key_path,
                       const std::vector<std::pair<std::string, std::string>> &values) {
    std::vector<std::string> lines;
    for (const auto &[name, value] : values) {
        // Each pair is checked before a directory is made, so one refused pair leaves the disk as
        // it was.
        if (!ValidName(name.c_str()) || !ValidValue(value.c_str()))
            return false;
        lines.push_back(name + "=" + value);
    }
    std::string dir = KeyDir(key_path);
    return !dir.empty() && MakeKeyDirs(dir) && WriteValues(dir, lines);
}

int RegistryDeleteKey(const char *key_path) {
    std::string dir = KeyDir(key_path);
    std::vector<std::string> lines;
    // A directory without a values file counts as missing. That includes parents which MakeKeyDirs
    // made only on the way to a deeper key.
    if (dir.empty() || !ReadValues(dir, &lines))
        return ENOENT;
    // A key with subkeys stays whole, as the system's registry keeps it.
    if (DIR *keys = opendir(dir.c_str())) {
        bool subkeys = false;
        while (struct dirent *entry = readdir(keys))
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0)
                subkeys = true;
        closedir(keys);
        if (subkeys)
            return ENOTEMPTY;
    }
    // The file has to go first, as rmdir removes only an empty directory.
    if (unlink((dir + "/values").c_str()) != 0)
        return errno;
    return rmdir(dir.c_str()) == 0 ? 0 : errno;
}

} // namespace plex::platform
