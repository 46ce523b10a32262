#pragma once

// The system's reason (an errno value) for the last failed file write on
// this thread. The writers answer through interfaces that only say yes or
// no; the job that asked for the write clears this before and reads it
// after, so that the user is told what happened ("No space left on device"),
// not only that it failed.
class FileWriteFailure {
public:
    // A write failed with `code`; 0 (no system reason) is not noted.
    static void note(int code) noexcept {
        if (code != 0)
            _last = code;
    }
    static void clear() noexcept { _last = 0; }
    // The errno value noted last on this thread since clear(); 0 if none.
    static int last() noexcept { return _last; }

private:
    static inline thread_local int _last = 0;
};
