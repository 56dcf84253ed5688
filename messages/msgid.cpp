// Process-unique message ids and the sender as the reader sees it.
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "messages/msgid.h"

namespace {

// The process GUID's text, made once; a forked child forgets it and makes its own.
char guid_text[X_GUID_STR_SIZE];
// The release store in MakeGuid follows the writing of guid_text, so a thread whose acquire load
// sees true may read the whole text without a lock.
std::atomic<bool> guid_made{false};
// 64 bits, so that ids never repeat within a process.
std::atomic<uint64_t> counter{0};
bool atfork_registered = false;

// Runs in the child after each fork. The child inherits the parent's text and counter, and without
// this reset both processes would hand out the same ids. The counter may restart at 0 because the
// child's new GUID keeps its ids apart.
void ForgetInChild() {
    guid_made.store(false, std::memory_order_relaxed);
    counter.store(0, std::memory_order_relaxed);
}

bool MakeGuid() {
    if (guid_made.load(std::memory_order_acquire))
        return true;
    bool locked = plex::ut::ThreadMode() && XutProcessMutexLock();
    bool ok = true;
    if (!guid_made.load(std::memory_order_acquire)) {
        XutGuid guid;
        ok = XutCreateGuid(&guid) && XutGuidToGuidStr(&guid, guid_text) != nullptr;
        // A child inherits the registered handler together with this flag, so making its own GUID
        // does not register the handler a second time.
        if (ok && !atfork_registered)
            atfork_registered = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
        if (ok)
            guid_made.store(true, std::memory_order_release);
    }
    if (locked)
        XutProcessMutexUnlock();
    return ok;
}

// Looked up by the first reader that finds the option; never changes afterwards.
std::atomic<XutOption> opt_sender_get_reply{nullptr};

bool SenderGetReply() {
    XutOption opt = opt_sender_get_reply.load(std::memory_order_acquire);
    if (opt == nullptr) {
        // The lookup's error is dropped: a process without the option simply gets the plain
        // sender, and the caller's error state stays as it was.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        opt = XutOptionLookup("sender_get_reply");
        XutErrNumRestore(state);
        if (opt == nullptr)
            return false;
        opt_sender_get_reply.store(opt, std::memory_order_release);
    }
    X_INT4 value = FALSE;
    return XutOptionGetBool(opt, &value) && value;
}

} // namespace

namespace plex::msg {

void SetMessageCounter(uint64_t value) noexcept {
    counter.store(value, std::memory_order_relaxed);
}

} // namespace plex::msg

X_BOOL XmsgGenerateMessageId(Xmsg msg) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    if (!MakeGuid())
        return FALSE;
    uint64_t number = counter.fetch_add(1, std::memory_order_relaxed);
    char text[16 + 1 + X_GUID_STR_SIZE];
    // The high word comes first, each as eight hex digits: number 0x100000002 gives
    // "0000000100000002", then '@' (64) and the GUID text.
    std::snprintf(text, sizeof text, "%08x%08x%c%s", static_cast<X_UINT4>(number >> 32),
                  static_cast<X_UINT4>(number), 64, guid_text);
    // Copied before the old id is freed, so a refused allocation leaves the message with the id it
    // had; the number drawn is then skipped.
    char *copy = plex::msg::CopyStr(text);
    if (copy == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    if (msg->message_id != nullptr)
        X_FREE(msg->message_id);
    msg->message_id = copy;
    return TRUE;
}

// Hands out the message's own string, not a copy. An empty reply_to counts as none, and the option
// is consulted only when there is a reply_to to prefer.
X_BOOL XmsgGetSender(Xmsg msg, X_STR *sender) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (sender == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (msg->reply_to != nullptr && msg->reply_to[0] != '\0' && SenderGetReply())
        *sender = msg->reply_to;
    else
        *sender = msg->sender;
    return TRUE;
}
