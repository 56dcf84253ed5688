// What a header extension carries, taken from a message and from entry bytes: the header
// items as the writer's conditions see them, the properties, and the key sequence.
#pragma once

#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "messages/msg.h"

namespace plex::test {

inline std::string Text(const char *s) {
    return s == nullptr ? std::string("<null>") : std::string(s);
}

inline std::vector<std::string> Texts(char *const *list, X_INT4 n) {
    std::vector<std::string> out;
    for (X_INT4 i = 0; i < n; i++)
        if (list[i] != nullptr && *list[i] != '\0')
            out.push_back(list[i]);
    return out;
}

// The items of a message that travel, each as its entry's condition lets it travel.
struct Items {
    std::vector<std::string> strs;
    std::vector<std::vector<std::string>> lists;
    std::vector<std::int64_t> ints;
    std::vector<std::uint64_t> reals;
    std::map<std::string, X_INT4> names;
    std::vector<std::uint8_t> properties;
    bool operator==(const Items &) const = default;
};

inline std::uint64_t Bits(double v, bool written) {
    std::uint64_t bits = 0;
    if (written)
        std::memcpy(&bits, &v, 8);
    return bits;
}

inline std::string Item(const char *s) {
    return s == nullptr || *s == '\0' ? std::string("<null>") : std::string(s);
}

inline Items ItemsOf(Xmsg m, bool with_timeout = true) {
    Items it;
    it.strs = {Item(m->sender),     Item(m->sender_server),  Item(m->dest),    Item(m->app),
               Item(m->message_id), Item(m->correlation_id), Item(m->reply_to)};
    it.lists = {Texts(m->dest_server_list, m->num_dest_servers),
                Texts(m->scope_list, m->num_scopes),
                Texts(m->dest_client_list, m->num_dest_clients)};
    it.ints = {m->lb_mode, m->local_delivery == 1, m->group_sender_id};
    for (X_INT4 i = 0; i < m->num_group_dest_ids; i++)
        it.ints.push_back(m->group_dest_id_list[i]);
    it.reals = {Bits(m->expiration, m->expiration > 0.0),
                Bits(m->sender_timestamp, m->sender_timestamp > 0.0),
                Bits(m->delivery_timeout, with_timeout)};
    X_STR *names = nullptr;
    X_INT4 *indices = nullptr;
    X_INT4 count = 0;
    if (m->names != nullptr && XmsgNamesTableExtract(m, &names, &indices, &count)) {
        for (X_INT4 i = 0; i < count; i++)
            it.names[names[i]] = indices[i];
        XutFree(names);
        XutFree(indices);
    }
    it.properties.assign(m->header_ext_buf.data, m->header_ext_buf.data + m->header_ext_buf.size);
    // The slots of str_array entries carry no meaning (a read stores addresses there).
    for (std::size_t at = 0; at + 8 <= it.properties.size();) {
        std::int16_t units;
        std::int32_t slots;
        std::memcpy(&units, &it.properties[at], 2);
        std::memcpy(&slots, &it.properties[at + 4], 4);
        if (units < 1)
            break;
        if (it.properties[at + 2] == 4 && slots > 0 &&
            at + 8 + 8 * static_cast<std::size_t>(slots) <= it.properties.size())
            std::memset(&it.properties[at + 8], 0, 8 * static_cast<std::size_t>(slots));
        at += static_cast<std::size_t>(units) * 8;
    }
    return it;
}

// The keys of the entries in bytes, in this process's byte order; stops at a bad size.
inline std::vector<int> KeysOf(const std::uint8_t *p, std::size_t n) {
    std::vector<int> keys;
    for (std::size_t at = 0; at + 8 <= n;) {
        std::int16_t units;
        std::memcpy(&units, p + at, 2);
        if (units < 1)
            break;
        keys.push_back(static_cast<std::int8_t>(p[at + 3]));
        at += static_cast<std::size_t>(units) * 8;
    }
    return keys;
}

} // namespace plex::test
