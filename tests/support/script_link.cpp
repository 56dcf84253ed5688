// The scripted link driver.
#include "tests/support/script_link.h"

#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "transport/link/link.h"

namespace plex::test {
namespace {

// Destroy allows for a null result; the driver's other functions need the device that Create or
// Accept attached.
ScriptDevice *Device(XipcLink link) {
    X_PTR device = nullptr;
    XipcLinkGetDevice(link, &device);
    return static_cast<ScriptDevice *>(device);
}

// Registered for both of the driver's create functions. The link keeps the device until Destroy
// deletes it.
X_BOOL Create(XipcLink link, X_CONST_STR, X_CONST_STR) {
    return XipcLinkSetDevice(link, new ScriptDevice);
}
X_BOOL Accept(XipcLink, XipcLink link) {
    return XipcLinkSetDevice(link, new ScriptDevice);
}
X_BOOL Destroy(XipcLink link) {
    ScriptDevice *device = Device(link);
    // The counter belongs to the test, so it can still be read after the device is gone.
    if (device != nullptr && device->destroyed != nullptr)
        (*device->destroyed)++;
    delete device;
    return TRUE;
}
// Answers at once without waiting; the timeout is recorded even when the answer is a failure.
X_BOOL Check(XipcLink link, X_INT4, X_REAL8 timeout) {
    ScriptDevice *device = Device(link);
    device->checks.push_back(timeout);
    if (device->ready)
        return TRUE;
    XutErrNumSet(X_ERR_TIMEOUT);
    return FALSE;
}

void Take(ScriptDevice *device, const void *buffer, X_INT4 length) {
    device->bytes += length;
    if (!device->discard)
        device->sent.append(static_cast<const char *>(buffer), static_cast<size_t>(length));
}

// Each call uses up one step, and an empty script takes the whole chunk. The chunks list records
// the length offered, not the length taken.
X_INT4 Send(XipcLink link, const void *buffer, X_INT4 length) {
    ScriptDevice *device = Device(link);
    if (!device->discard)
        device->chunks.push_back(length);
    if (device->steps.empty()) {
        Take(device, buffer, length);
        return length;
    }
    SendStep step = device->steps.front();
    device->steps.pop_front();
    switch (step.kind) {
    // With a length of 10 and a count of 4, four bytes are captured and 4 is returned; the caller
    // has to offer the other six again.
    case SendStep::kTake: {
        X_INT4 n = std::min(length, step.count);
        Take(device, buffer, n);
        return n;
    }
    case SendStep::kWouldBlock:
        XutErrNumSet(X_ERR_WOULD_BLOCK);
        return -1;
    // The bytes reach sent and the byte count only through SendQueued. Despite the -1 the chunk
    // has been taken, so offering it again would send it twice.
    case SendStep::kQueued:
        device->held.append(static_cast<const char *>(buffer), static_cast<size_t>(length));
        XutErrNumSet(X_ERR_SEND_QUEUED_IN_DRIVER);
        return -1;
    case SendStep::kTooLong:
        // With a count of 40, chunks of 100 keep failing until one of at most 40 comes, which is
        // taken whole and uses up the step.
        if (length > step.count) {
            // Stays until a chunk that fits comes.
            device->steps.push_front(step);
            XutErrNumSetSocket(10040);
            return -1;
        }
        Take(device, buffer, length);
        return length;
    case SendStep::kError:
        if (step.count == X_ERR_SOCKET)
            XutErrNumSetSocket(10054);
        else
            XutErrNumSet(step.count);
        return -1;
    case SendStep::kZero:
        return 0;
    }
    return -1;
}

X_INT4 Recv(XipcLink link, void *buffer, X_INT4 length) {
    ScriptDevice *device = Device(link);
    device->recv_calls++;
    auto *out = static_cast<char *>(buffer);
    if (device->recvs.empty()) {
        // The wrap happens on the call after the end, so no read spans it: a cycled feed "abcde"
        // read 3 bytes at a time gives "abc", "de", "abc". An empty feed would block even when
        // cycled.
        if (device->feed_cycle && device->feed_at == device->feed.size())
            device->feed_at = 0;
        size_t left = device->feed.size() - device->feed_at;
        if (left == 0) {
            XutErrNumSet(X_ERR_WOULD_BLOCK);
            return -1;
        }
        size_t n = std::min(left, static_cast<size_t>(length));
        std::memcpy(out, device->feed.data() + device->feed_at, n);
        device->feed_at += n;
        return static_cast<X_INT4>(n);
    }
    // A reference, so that erasing below shortens the queued step itself. Data "abcdef" read with
    // a length of 4 gives "abcd", and the next call gives "ef".
    RecvStep &step = device->recvs.front();
    switch (step.kind) {
    case RecvStep::kData:
    case RecvStep::kMore: {
        size_t n = std::min(step.data.size(), static_cast<size_t>(length));
        std::memcpy(out, step.data.data(), n);
        step.data.erase(0, n);
        // Read before pop_front, which destroys the step that the reference points to.
        bool more = step.kind == RecvStep::kMore;
        if (step.data.empty())
            device->recvs.pop_front();
        // The bytes are already in the buffer although -1 is returned, and their number is not
        // reported. The step's data therefore has to hold at least the length asked for the buffer
        // to be full.
        if (more) {
            XutErrNumSet(X_ERR_RECF_QUEUED_IN_DRIVER);
            return -1;
        }
        return static_cast<X_INT4>(n);
    }
    case RecvStep::kWouldBlock:
        device->recvs.pop_front();
        XutErrNumSet(X_ERR_WOULD_BLOCK);
        return -1;
    case RecvStep::kEnd:
        // The end stays: every later receive sees it too.
        XutErrNumSet(X_ERR_END_OF_FILE);
        return -1;
    case RecvStep::kError: {
        // Copied out because pop_front ends the life of the step.
        X_INT4 err = step.err;
        device->recvs.pop_front();
        XutErrNumSet(err);
        return -1;
    }
    }
    return -1;
}

X_BOOL SetBlockMode(XipcLink link, X_INT4 mode) {
    ScriptDevice *device = Device(link);
    device->block_mode = mode;
    device->block_modes.push_back(mode);
    // Sets the field inside the link as well, which is why the internal link header is included.
    link->block_mode = mode;
    return TRUE;
}

// The device's address serves as the source: distinct for each live device, but not a descriptor
// that could be polled.
X_BOOL MultiplexSource(XipcLink link, uintptr_t *source) {
    *source = reinterpret_cast<uintptr_t>(Device(link));
    return TRUE;
}

X_BOOL SendQueued(XipcLink link) {
    ScriptDevice *device = Device(link);
    device->send_queued_calls++;
    // A failed call leaves held as it is, so a later call can still deliver it.
    if (device->send_queued_fails) {
        XutErrNumSet(X_ERR_WOULD_BLOCK);
        return FALSE;
    }
    Take(device, device->held.data(), static_cast<X_INT4>(device->held.size()));
    device->held.clear();
    return TRUE;
}

// Copies name and value into strings, so the record outlives the property list.
X_INT4 RecordProperty(X_PTR, X_PTR value, X_PTR arg) {
    auto *property = static_cast<XutProperty *>(value);
    static_cast<ScriptDevice *>(arg)->ioctl_props.emplace_back(property->name, property->value);
    return 0;
}

X_BOOL Ioctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    ScriptDevice *device = Device(link);
    device->ioctl_operation = operation;
    // Only the list of the latest call is kept. For operation 2 the argument is not read as a
    // property list, and the record stays empty.
    device->ioctl_props.clear();
    if (operation != 2 && argument != nullptr)
        XutPropertiesTraverse(static_cast<XutProperties>(argument), RecordProperty, device);
    return TRUE;
}

} // namespace

void ScriptDriverRegister() {
    static std::once_flag once;
    std::call_once(once, [] {
        XipcLinkDriver driver =
            XipcLinkDriverCreate("script", 2, 0, Create, Create, Accept, Destroy, Check, Send, Recv,
                                 SetBlockMode, MultiplexSource, nullptr, 0);
        XipcLinkDriverSetSendQueuedFunc(driver, SendQueued);
        XipcLinkDriverSetIoctlFunc(driver, Ioctl);
    });
}

// Registers the driver itself, so no earlier call is needed. The link owns the device, so *device
// is valid only until the link is destroyed; it is null when no link could be made.
XipcLink ScriptLinkCreate(ScriptDevice **device) {
    ScriptDriverRegister();
    XipcLink link = XipcLinkCreateClient("script:here:1");
    if (device != nullptr)
        *device = link != nullptr ? Device(link) : nullptr;
    return link;
}

ScriptDevice *ScriptDeviceOf(XipcLink link) {
    return Device(link);
}

} // namespace plex::test
