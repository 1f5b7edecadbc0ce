#include "WordTally.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "WordCount.h"
#include "crypto/SecureBuffer.h"

namespace velk {

// Texts side by side in one buffer, allocated once at its full size.
struct WordTally::Batch {
    struct Item {
        std::uint64_t key;
        std::size_t start;
        std::size_t length;
    };
    // Sized once and kept at that size: a vector on its own allocator
    // copies and fills element by element, so texts go in with memcpy.
    SecureBytes bytes;
    std::size_t used = 0;
    std::vector<Item> items;
    std::vector<std::uint64_t> words;  // of each item, once counted

};

WordTally::WordTally(unsigned workers) : maxInFlight_(2 * std::max(workers, 1u)) {
    try {
        for (unsigned i = 0; i < std::max(workers, 1u); ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

WordTally::~WordTally() { stop(); }

void WordTally::stop() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WordTally::add(std::uint64_t key, std::string_view text) {
    if (current_ && current_->used + text.size() > current_->bytes.size()) submit();
    if (!current_) {
        current_ = std::make_unique<Batch>();
        {
            // Buffers go round: fresh memory would cost a page fault every 4 KiB.
            const std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                current_->bytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (current_->bytes.size() < text.size()) current_->bytes.clear();
        if (current_->bytes.empty()) current_->bytes.resize(std::max(BATCH_SIZE, text.size()));
    }
    if (!text.empty()) std::memcpy(current_->bytes.data() + current_->used, text.data(), text.size());
    current_->items.push_back({key, current_->used, text.size()});
    current_->used += text.size();
}

// When the workers are behind (a busy machine), the caller counts the batch
// itself rather than wait for them.
void WordTally::submit() {
    std::unique_lock<std::mutex> guard(lock_);
    if (inFlight_ >= maxInFlight_) {
        guard.unlock();
        Batch& batch = *current_;
        batches_.push_back(std::move(current_));
        countHere(batch);
        return;
    }
    queued_.push_back(current_.get());
    batches_.push_back(std::move(current_));
    ++inFlight_;
    guard.unlock();
    ready_.notify_one();
}

void WordTally::count(Batch& batch, WordCounter& counter) {
    const auto* bytes = reinterpret_cast<const char*>(batch.bytes.data());
    batch.words.reserve(batch.items.size());
    for (const Batch::Item& item : batch.items) batch.words.push_back(counter.count({bytes + item.start, item.length}));
}

void WordTally::recycle(Batch& batch) {
    OPENSSL_cleanse(batch.bytes.data(), batch.used);
    batch.used = 0;
    const std::lock_guard<std::mutex> guard(lock_);
    spare_.push_back(std::move(batch.bytes));
}

void WordTally::countHere(Batch& batch) {
    try {
        if (!ownCounter_) ownCounter_ = std::make_unique<WordCounter>();
        count(batch, *ownCounter_);
    } catch (...) {
        recycle(batch);
        throw;
    }
    recycle(batch);
}

void WordTally::fail(std::exception_ptr error) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!failure_) failure_ = std::move(error);
}

// After a failure the worker still takes its batches, uncounted, so that
// nobody waits for them.
void WordTally::work() {
    std::unique_ptr<WordCounter> counter;
    try {
        counter = std::make_unique<WordCounter>();
    } catch (...) {
        fail(std::current_exception());
    }
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [this] { return ending_ || !queued_.empty(); });
            if (queued_.empty()) break;
            batch = queued_.front();
            queued_.pop_front();
        }
        if (counter) {
            try {
                count(*batch, *counter);
            } catch (...) {
                fail(std::current_exception());
                counter.reset();
            }
        }
        recycle(*batch);
        const std::lock_guard<std::mutex> guard(lock_);
        --inFlight_;
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> WordTally::finish() {
    // The caller counts the last batch and what is still queued alongside
    // the workers, instead of waiting for them.
    if (current_) {
        Batch& batch = *current_;
        batches_.push_back(std::move(current_));
        countHere(batch);
    }
    for (;;) {
        Batch* batch = nullptr;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (queued_.empty()) break;
            batch = queued_.front();
            queued_.pop_front();
        }
        try {
            countHere(*batch);
        } catch (...) {
            fail(std::current_exception());
        }
        const std::lock_guard<std::mutex> guard(lock_);
        --inFlight_;
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> results;
    for (const std::unique_ptr<Batch>& batch : batches_) {
        for (std::size_t i = 0; i < batch->items.size(); ++i) results.emplace_back(batch->items[i].key, batch->words[i]);
    }
    if (!std::is_sorted(results.begin(), results.end())) std::sort(results.begin(), results.end());
    return results;
}

}  // namespace velk
