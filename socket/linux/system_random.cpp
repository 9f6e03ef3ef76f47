#include "socket/system_random.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Fills `size` bytes straight from the kernel.
bool kernelRandomBytes(unsigned char *at, size_t size)
{
    while (size > 0) {
        // Blocks only until the kernel's pool is first initialised, long before any sweep.
        const ssize_t got = getrandom(at, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// A sweep draws a few bytes at a time, three times per probe: one system call for a block of
// them instead of 760. Bytes handed out are wiped, and a child of fork() starts empty, so no
// two processes and no two callers ever get the same bytes.
class RandomBlock {
public:
    RandomBlock()
    {
        // Held across fork(), so that the child's copy of the mutex is in a known state.
        (void)pthread_atfork([] { block().m_mutex.lock(); }, [] { block().m_mutex.unlock(); },
                             [] {
                                 RandomBlock &child = block();
                                 std::memset(child.m_bytes, 0, sizeof child.m_bytes);
                                 child.m_left = 0;
                                 child.m_mutex.unlock();
                             });
    }

    static RandomBlock &block()
    {
        static RandomBlock instance;
        return instance;
    }

    bool take(unsigned char *at, size_t size)
    {
        if (size > sizeof m_bytes / 4)
            return kernelRandomBytes(at, size);
        const std::lock_guard lock(m_mutex);
        while (size > 0) {
            if (m_left == 0) {
                if (!kernelRandomBytes(m_bytes, sizeof m_bytes))
                    return false;
                m_left = sizeof m_bytes;
            }
            const size_t part = std::min(size, m_left);
            unsigned char *from = m_bytes + (m_left - part);
            std::memcpy(at, from, part);
            std::memset(from, 0, part);
            m_left -= part;
            at += part;
            size -= part;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    unsigned char m_bytes[1024]{};
    size_t m_left = 0; // the unused bytes: m_bytes[0, m_left)
};

} // namespace

bool systemRandomBytes(void *bytes, size_t size)
{
    return RandomBlock::block().take(static_cast<unsigned char *>(bytes), size);
}
