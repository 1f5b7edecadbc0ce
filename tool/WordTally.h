#pragma once

// The words of many texts, counted on worker threads while the caller reads
// on: counting takes longer than reading and decrypting the file does.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

class WordCounter;

class WordTally {
public:
    // workers: at least one.
    explicit WordTally(unsigned workers);
    ~WordTally();
    WordTally(const WordTally&) = delete;
    WordTally& operator=(const WordTally&) = delete;

    // Counts the text's words under `key`; the text is copied (into a
    // buffer that is wiped), so it need not stay. While much is queued, the
    // caller counts a batch itself.
    void add(std::uint64_t key, std::string_view text);
    // Waits for every count: (key, words), sorted by key. Raises what a
    // worker raised.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finish();

private:
    struct Batch;
    void submit();
    static void count(Batch& batch, WordCounter& counter);
    // Counts on the calling thread.
    void countHere(Batch& batch);
    // Wipes the batch's texts and keeps its buffer for the next batch.
    void recycle(Batch& batch);
    void work();
    void fail(std::exception_ptr error);
    // Lets the workers count what is queued and end.
    void stop();

    static constexpr std::size_t BATCH_SIZE = 1 << 20;

    std::unique_ptr<Batch> current_;
    std::unique_ptr<WordCounter> ownCounter_;  // the caller's, made when first needed
    std::mutex lock_;
    std::condition_variable ready_;    // a batch is queued, or the end has come
    std::vector<std::unique_ptr<Batch>> batches_;  // in the order of add
    std::deque<Batch*> queued_;
    std::vector<SecureBytes> spare_;  // wiped buffers of counted batches
    std::size_t inFlight_ = 0;  // queued or being counted
    std::size_t maxInFlight_;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace velk
