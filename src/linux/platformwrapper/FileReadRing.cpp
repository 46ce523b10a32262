#include "linux/platformwrapper/FileReadRing.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// No io_uring in this process: the kernel lacks it or a policy forbids it.
std::atomic<bool> gRingRefused{false};
// Counts forks; a ring inherited through fork() belongs to the parent.
std::atomic<unsigned> gForkGeneration{0};
std::once_flag gForkHandler;

int ringSetup(unsigned entries, io_uring_params* params) {
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int ringEnter(int fd, unsigned toSubmit, unsigned minComplete, unsigned flags) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, fd, toSubmit, minComplete, flags, nullptr, 0));
}

int ringRegister(int fd, unsigned opcode, void* arg, unsigned count) {
    return static_cast<int>(::syscall(__NR_io_uring_register, fd, opcode, arg, count));
}

// The steps of one read, in the order they are linked; each step's
// completion carries its index.
enum Step : unsigned { kOpen, kCheck, kRead, kClose, kSteps };

// Setting a ring up and closing it again costs about what a hundred reads
// through it save, so a thread takes to it only after that many reads: one
// that looks at a handful of files pays nothing for it.
constexpr unsigned kReadsBeforeRing = 100;

class Ring {
public:
    ~Ring() { _release(); }

    // Whether this read should go through the ring: once the thread has read
    // enough without one, and the ring works.
    bool worthUsing() {
        if (_fd < 0 && _readsWithout < kReadsBeforeRing) {
            ++_readsWithout;
            return false;
        }
        return ready();
    }

    bool ready() {
        const unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
        if (_fd >= 0 && generation != _generation)
            _release();  // the parent's ring: leave it alone and make our own
        if (_fd < 0 && !_failed && !gRingRefused.load(std::memory_order_relaxed))
            _setUp(generation);
        return _fd >= 0;
    }

    long readExactly(const char* path, int64_t offset, void* buffer, size_t length) {
        unsigned tail = *_sqTail;
        auto next = [&](unsigned char opcode, unsigned step) {
            io_uring_sqe* sqe = &_sqes[tail & _sqMask];
            std::memset(sqe, 0, sizeof *sqe);
            sqe->opcode = opcode;
            sqe->user_data = step;
            ++tail;
            return sqe;
        };
        // The file goes into the ring's only file slot, not into the
        // process's descriptor table (which would take an own close call).
        // O_NONBLOCK: a FIFO does not block the open, and a read that would
        // have to wait for the disk gives up instead (the ordinary calls
        // then read it).
        io_uring_sqe* sqe = next(IORING_OP_OPENAT, kOpen);
        sqe->fd = AT_FDCWD;
        sqe->addr = reinterpret_cast<uintptr_t>(path);
        sqe->open_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
        sqe->file_index = 1;  // slot 0
        sqe->flags = IOSQE_IO_LINK;
        // A read in the ring would take bytes out of a FIFO, where pread
        // refuses; the advice fails on a FIFO alone and so ends the chain
        // there. Random access is also what this read is: no read-ahead.
        sqe = next(IORING_OP_FADVISE, kCheck);
        sqe->fd = 0;
        sqe->fadvise_advice = POSIX_FADV_RANDOM;
        sqe->flags = IOSQE_FIXED_FILE | IOSQE_IO_LINK;
        sqe = next(IORING_OP_READ, kRead);
        sqe->fd = 0;
        sqe->addr = reinterpret_cast<uintptr_t>(buffer);
        sqe->len = static_cast<unsigned>(length);
        sqe->off = static_cast<uint64_t>(offset);
        sqe->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;  // closed even when the read fails
        sqe = next(IORING_OP_CLOSE, kClose);
        sqe->file_index = 1;

        int results[kSteps] = {-1, -1, -1, -1};
        if (!_submitAndWait(tail, kSteps, results))
            return FileReadRing::notRead;
        if (results[kOpen] == 0 && results[kClose] != 0 && !_closeSlot()) {
            _release();  // the slot may still hold the file: drop it with the ring
            _failed = true;
        }
        if (results[kOpen] == 0 && results[kCheck] == 0 && results[kRead] == static_cast<int>(length) &&
            results[kClose] == 0)
            return static_cast<long>(length);
        return FileReadRing::notRead;
    }

private:
    void _setUp(unsigned generation) {
        std::call_once(gForkHandler, [] {
            ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); });
        });
        // One thread submits and reaps: the kernel can then skip locking and
        // run completions only when this thread asks for them.
        io_uring_params params;
        std::memset(&params, 0, sizeof params);
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        int fd = ringSetup(kSteps, &params);
        if (fd < 0 && errno == EINVAL) {  // a kernel before 6.1
            std::memset(&params, 0, sizeof params);
            fd = ringSetup(kSteps, &params);
        }
        if (fd < 0) {
            if (errno == ENOSYS || errno == EPERM || errno == EACCES)
                gRingRefused.store(true, std::memory_order_relaxed);
            else
                _failed = true;
            return;
        }
        _fd = fd;
        _generation = generation;
        // A file slot filled by an open in the same chain needs the kernel to
        // look the slot up only when the read runs (5.17 on).
        const unsigned needed = IORING_FEAT_SINGLE_MMAP | IORING_FEAT_LINKED_FILE;
        if ((params.features & needed) != needed || params.sq_entries < kSteps || params.cq_entries < kSteps) {
            gRingRefused.store(true, std::memory_order_relaxed);
            _release();
            return;
        }
        const size_t sqLength = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        const size_t cqLength = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        _ringsLength = sqLength > cqLength ? sqLength : cqLength;
        void* rings = ::mmap(nullptr, _ringsLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, _fd,
                             IORING_OFF_SQ_RING);
        if (rings == MAP_FAILED) {
            _rings = nullptr;
            _failed = true;
            _release();
            return;
        }
        _rings = static_cast<unsigned char*>(rings);
        _sqesLength = params.sq_entries * sizeof(io_uring_sqe);
        void* sqes = ::mmap(nullptr, _sqesLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, _fd,
                            IORING_OFF_SQES);
        if (sqes == MAP_FAILED) {
            _failed = true;
            _release();
            return;
        }
        _sqes = static_cast<io_uring_sqe*>(sqes);
        _sqHead = reinterpret_cast<unsigned*>(_rings + params.sq_off.head);
        _sqTail = reinterpret_cast<unsigned*>(_rings + params.sq_off.tail);
        _sqMask = *reinterpret_cast<unsigned*>(_rings + params.sq_off.ring_mask);
        _cqHead = reinterpret_cast<unsigned*>(_rings + params.cq_off.head);
        _cqTail = reinterpret_cast<unsigned*>(_rings + params.cq_off.tail);
        _cqMask = *reinterpret_cast<unsigned*>(_rings + params.cq_off.ring_mask);
        _cqes = reinterpret_cast<io_uring_cqe*>(_rings + params.cq_off.cqes);
        // Submission slot i always names entry i.
        unsigned* array = reinterpret_cast<unsigned*>(_rings + params.sq_off.array);
        for (unsigned i = 0; i < params.sq_entries; ++i)
            array[i] = i;

        int noFile = -1;
        if (ringRegister(_fd, IORING_REGISTER_FILES, &noFile, 1) < 0) {
            _failed = true;
            _release();
            return;
        }
        // Registered, the ring is found without a descriptor look-up on each
        // call (5.18 on; without it the descriptor serves).
        io_uring_rsrc_update update;
        std::memset(&update, 0, sizeof update);
        update.offset = UINT_MAX;  // any free index
        update.data = static_cast<uint64_t>(_fd);
        if (ringRegister(_fd, IORING_REGISTER_RING_FDS, &update, 1) == 1) {
            _enterFd = static_cast<int>(update.offset);
            _enterFlags = IORING_ENTER_REGISTERED_RING;
        } else {
            _enterFd = _fd;
            _enterFlags = 0;
        }
    }

    // Submits the entries up to `tail` and waits for `count` completions,
    // whose results land in results[user_data]. False (and the ring
    // released) when the ring does not work as it should.
    bool _submitAndWait(unsigned tail, unsigned count, int* results) {
        __atomic_store_n(_sqTail, tail, __ATOMIC_RELEASE);
        unsigned reaped = 0;
        while (reaped < count) {
            const unsigned unsubmitted = tail - __atomic_load_n(_sqHead, __ATOMIC_ACQUIRE);
            if (ringEnter(_enterFd, unsubmitted, count - reaped, _enterFlags | IORING_ENTER_GETEVENTS) < 0 &&
                errno != EINTR) {
                _failed = true;
                _release();
                return false;
            }
            unsigned head = *_cqHead;
            const unsigned cqTail = __atomic_load_n(_cqTail, __ATOMIC_ACQUIRE);
            for (; head != cqTail; ++head) {
                const io_uring_cqe& cqe = _cqes[head & _cqMask];
                if (cqe.user_data < kSteps)
                    results[cqe.user_data] = cqe.res;
                ++reaped;
            }
            __atomic_store_n(_cqHead, head, __ATOMIC_RELEASE);
        }
        return true;
    }

    // Empties the file slot after a chain that ended before its close.
    bool _closeSlot() {
        unsigned tail = *_sqTail;
        io_uring_sqe* sqe = &_sqes[tail & _sqMask];
        std::memset(sqe, 0, sizeof *sqe);
        sqe->opcode = IORING_OP_CLOSE;
        sqe->file_index = 1;
        sqe->user_data = kClose;
        int results[kSteps] = {0, 0, 0, -1};
        return _submitAndWait(tail + 1, 1, results) && (results[kClose] == 0 || results[kClose] == -EBADF);
    }

    void _release() {
        if (_fd < 0)
            return;
        // In a child after fork() the registration was the parent's.
        if ((_enterFlags & IORING_ENTER_REGISTERED_RING) != 0 &&
            _generation == gForkGeneration.load(std::memory_order_relaxed)) {
            io_uring_rsrc_update update;
            std::memset(&update, 0, sizeof update);
            update.offset = static_cast<unsigned>(_enterFd);
            ringRegister(_fd, IORING_UNREGISTER_RING_FDS, &update, 1);
        }
        if (_sqes)
            ::munmap(_sqes, _sqesLength);
        if (_rings)
            ::munmap(_rings, _ringsLength);
        ::close(_fd);  // closing the ring closes a file left in its slot
        _fd = -1;
        _rings = nullptr;
        _sqes = nullptr;
        _enterFd = -1;
        _enterFlags = 0;
    }

    int _fd = -1;
    int _enterFd = -1;
    unsigned _enterFlags = 0;
    unsigned _generation = 0;
    bool _failed = false;  // this thread does without a ring
    unsigned _readsWithout = 0;
    unsigned char* _rings = nullptr;
    size_t _ringsLength = 0;
    io_uring_sqe* _sqes = nullptr;
    size_t _sqesLength = 0;
    unsigned* _sqHead = nullptr;
    unsigned* _sqTail = nullptr;
    unsigned _sqMask = 0;
    unsigned* _cqHead = nullptr;
    unsigned* _cqTail = nullptr;
    unsigned _cqMask = 0;
    io_uring_cqe* _cqes = nullptr;
};

thread_local Ring tRing;

}  // namespace

long FileReadRing::readExactly(const char* path, int64_t offset, void* buffer, size_t length) {
    if (offset < 0 || length == 0 || length > INT_MAX || !tRing.worthUsing())
        return notRead;
    return tRing.readExactly(path, offset, buffer, length);
}

bool FileReadRing::available() {
    return tRing.ready();
}
