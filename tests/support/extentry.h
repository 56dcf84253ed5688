// Header-extension entries written byte by byte, apart from the library, from the entry
// layout: any key, type, size word, count and payload, in either byte order, so that
// sound and corrupt extensions can be built alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plex::test {

class ExtWriter {
  public:
    explicit ExtWriter(bool big = false) : big_(big) {}

    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    // An entry whose bytes from offset 4 are body, padded with zeros to a multiple of 8;
    // units is written as the size word; -1 writes the true size.
    ExtWriter &Entry(int key, int type, const std::vector<std::uint8_t> &body, int units = -1,
                     bool pad = true) {
        std::size_t start = bytes_.size();
        std::size_t total = 4 + body.size();
        if (pad)
            total = (total + 7) / 8 * 8;
        if (units == -1)
            units = static_cast<int>(total / 8);
        Put(static_cast<std::uint64_t>(static_cast<std::uint16_t>(units)), 2);
        bytes_.push_back(static_cast<std::uint8_t>(type));
        bytes_.push_back(static_cast<std::uint8_t>(key));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        bytes_.resize(start + total, 0);
        return *this;
    }
    // Types whose word at offset 4 is the value or a count, then a payload.
    ExtWriter &Counted(int key, int type, std::uint32_t word4,
                       const std::vector<std::uint8_t> &payload, int units = -1) {
        std::vector<std::uint8_t> body = Word(word4, 4);
        body.insert(body.end(), payload.begin(), payload.end());
        return Entry(key, type, body, units);
    }
    ExtWriter &Int4(int key, std::int32_t value) {
        return Counted(key, 7, static_cast<std::uint32_t>(value), {});
    }
    ExtWriter &Real8(int key, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return Counted(key, 13, 1, Word(bits, 8));
    }
    ExtWriter &Str(int key, const std::string &text) {
        std::vector<std::uint8_t> body(text.begin(), text.end());
        body.push_back(0);
        return Entry(key, 3, body);
    }
    ExtWriter &Int4Array(int key, const std::vector<std::int32_t> &values, int count = -1) {
        std::vector<std::uint8_t> payload;
        for (std::int32_t v : values) {
            std::vector<std::uint8_t> w = Word(static_cast<std::uint32_t>(v), 4);
            payload.insert(payload.end(), w.begin(), w.end());
        }
        return Counted(key, 8, static_cast<std::uint32_t>(count < 0 ? values.size() : count),
                       payload);
    }
    // Slots of zeros, then the texts each with its NUL.
    ExtWriter &StrArray(int key, const std::vector<std::string> &texts, int count = -1) {
        std::vector<std::uint8_t> payload(8 * texts.size(), 0);
        for (const std::string &t : texts) {
            payload.insert(payload.end(), t.begin(), t.end());
            payload.push_back(0);
        }
        return Counted(key, 4, static_cast<std::uint32_t>(count < 0 ? texts.size() : count),
                       payload);
    }
    // The 8-byte block (type 2, the format byte, the character format, the length) and
    // the data.
    ExtWriter &Binary(int key, const std::vector<std::uint8_t> &data, std::uint8_t format,
                      std::uint16_t char_format) {
        std::vector<std::uint8_t> payload{2, format};
        std::vector<std::uint8_t> cf = Word(char_format, 2), n = Word(data.size(), 4);
        payload.insert(payload.end(), cf.begin(), cf.end());
        payload.insert(payload.end(), n.begin(), n.end());
        payload.insert(payload.end(), data.begin(), data.end());
        return Counted(key, 2, static_cast<std::uint32_t>(data.size()), payload);
    }
    // Raw bytes, for entries cut short.
    ExtWriter &Bytes(const std::vector<std::uint8_t> &raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    std::vector<std::uint8_t> Word(std::uint64_t v, int width) const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
        for (int i = 0; i < width; i++)
            out[static_cast<std::size_t>(big_ ? width - 1 - i : i)] =
                static_cast<std::uint8_t>(v >> (8 * i));
        return out;
    }

  private:
    void Put(std::uint64_t v, int width) {
        std::vector<std::uint8_t> w = Word(v, width);
        bytes_.insert(bytes_.end(), w.begin(), w.end());
    }

    bool big_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace plex::test
