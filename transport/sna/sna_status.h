// The last status of an SNA link endpoint.
#pragma once

#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

namespace plex::sna {

// Stores the name (at most 31 characters) and the code in the token, when there is one,
// writes "%s, RC = %ld" (on) when trace is non-zero, and returns the code.
X_INT4 SnaSetStatus(SnaToken *token, const char *name, int trace, X_INT4 code) noexcept;

// The caller's error state, taken at construction: a call that succeeds puts it back, as
// success leaves the error number as it was.
class SavedErrors {
  public:
    SavedErrors() { XutErrNumSave(state_); }
    void Restore() { XutErrNumRestore(state_); }

  private:
    X_INT4 state_[X_ERR_STATE_WORDS];
};

// The same, put back whatever happens.
class KeepErrors {
  public:
    KeepErrors() = default;
    ~KeepErrors() { saved_.Restore(); }
    KeepErrors(const KeepErrors &) = delete;
    KeepErrors &operator=(const KeepErrors &) = delete;

  private:
    SavedErrors saved_;
};

} // namespace plex::sna
