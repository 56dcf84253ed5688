// Test fixtures: a fresh temporary directory, and environment overrides that undo
// themselves.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace plex::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets or unsets environment variables and restores the old values on destruction.
class EnvOverride {
  public:
    EnvOverride() = default;
    EnvOverride(const std::string &name, const std::optional<std::string> &value) {
        set(name, value);
    }
    ~EnvOverride();
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;
    void set(const std::string &name, const std::optional<std::string> &value);

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string &path);
// Writes a whole file.
void WriteFile(const std::string &path, const std::string &text);

} // namespace plex::test
