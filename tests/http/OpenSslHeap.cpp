#include "OpenSslHeap.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// In front of each block: its size and whether the main thread allocated it, in as many
// bytes as malloc() aligns to.
struct Front {
    size_t size;
    bool counted;
};
constexpr size_t FrontSize = alignof(std::max_align_t);
static_assert(sizeof(Front) <= FrontSize);

const std::thread::id mainThread = std::this_thread::get_id(); // static init runs there
std::atomic<qint64> used{0};
std::atomic<qint64> most{0};

void add(qint64 bytes) {
    const qint64 now = used.fetch_add(bytes) + bytes;
    qint64 seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
}

Front frontOf(void* block) {
    Front front;
    std::memcpy(&front, static_cast<char*>(block) - FrontSize, sizeof front);
    return front;
}

void* place(char* raw, size_t size, bool counted) {
    const Front front{size, counted};
    std::memcpy(raw, &front, sizeof front);
    return raw + FrontSize;
}

void* counted(size_t size, const char*, int) {
    char* raw = static_cast<char*>(std::malloc(size + FrontSize));
    if (!raw)
        return nullptr;
    const bool mine = std::this_thread::get_id() == mainThread;
    if (mine)
        add(qint64(size));
    return place(raw, size, mine);
}

void uncounted(void* block, const char*, int) {
    if (!block)
        return;
    const Front front = frontOf(block);
    if (front.counted)
        add(-qint64(front.size));
    std::free(static_cast<char*>(block) - FrontSize);
}

void* recounted(void* block, size_t size, const char* file, int line) {
    if (!block)
        return counted(size, file, line);
    if (size == 0) {
        uncounted(block, file, line);
        return nullptr;
    }
    const Front front = frontOf(block);
    char* raw =
        static_cast<char*>(std::realloc(static_cast<char*>(block) - FrontSize, size + FrontSize));
    if (!raw)
        return nullptr;
    if (front.counted)
        add(qint64(size) - qint64(front.size));
    return place(raw, size, front.counted);
}

// Before main(), so before OpenSSL's first allocation.
const bool installed = ::CRYPTO_set_mem_functions(counted, recounted, uncounted) == 1;

} // namespace

bool OpenSslHeap::counting() {
    return installed;
}

qint64 OpenSslHeap::inUse() {
    return used.load();
}

qint64 OpenSslHeap::peak() {
    return most.load();
}

void OpenSslHeap::resetPeak() {
    most.store(used.load());
}
