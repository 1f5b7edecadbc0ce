/*
 * Walks the trace twice with a CrashModel: first to gather the kill state and the durable state at
 * each point, then to go through the crash states of each point and judge them against that
 * history. Judge keeps the history of the checked files, filled in by prepare(), which has to run
 * before varies() and judge() mean anything. It gets a file's records from Reader, which opens a
 * given content once and remembers the result under its digest. What is found goes into a
 * Findings, as counts and a limited number of examples, and summary() turns that into the report
 * text.
 */
#include "CrashCheck.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "crypto/PasswordCipher.h"
#include "journal/Backups.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "journal/JournalKey.h"
#include "journal/RecordFormat.h"
#include "journal/Utf8.h"

namespace velk::crashtrace {

namespace {

using FileBytes = std::optional<std::string>;  // nullopt: no file
using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
using Records = std::map<RecordKey, std::string>;

// SHA-256 over strings, each preceded by its length, so that the borders between them count: "ab"
// then "c" gives another digest than "a" then "bc".
class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    Digest& add(const std::string& bytes) {
        const std::uint64_t size = bytes.size();
        EVP_DigestUpdate(context_.get(), &size, sizeof size);
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
        return *this;
    }
    // Finishes the context, so nothing may be added afterwards. The result is the 32 raw bytes,
    // fit for comparing but not for printing.
    std::string done() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), out, &size);
        return std::string(reinterpret_cast<const char*>(out), size);
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// No file gives a six-byte word that cannot equal a 32-byte digest, so a missing file and an empty
// one stay apart.
std::string digestOf(const FileBytes& bytes) { return bytes ? Digest().add("file").add(*bytes).done() : "absent"; }

std::string digestOf(const Tree& tree) {
    Digest digest;
    for (const auto& [path, bytes] : tree.files) digest.add(path).add(bytes);
    // Marks where the files end. Without it, a file "x" holding "y" and no folders would hash like
    // no files and the folders "x" and "y".
    digest.add("folders");
    for (const std::string& folder : tree.folders) digest.add(folder);
    return digest.done();
}

FileBytes fileAt(const Tree& tree, const std::string& path) {
    const auto found = tree.files.find(path);
    return found == tree.files.end() ? FileBytes{} : FileBytes{found->second};
}

// Without a slash, rfind gives npos, and npos + 1 wraps round to 0: the whole path is then the
// name.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string folderPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A text as a report shows it: printable ASCII as it is, the rest escaped.
std::string shown(const std::string& text, std::size_t from = 0, std::size_t count = 60) {
    std::string out = from > 0 ? "…" : "";
    // The count is in bytes, so a letter past ASCII shows as several escapes. A `from` at or past
    // the end of the text leaves the loop without a turn.
    const std::size_t end = std::min(text.size(), from + count);
    for (std::size_t i = from; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    // The size is that of the whole text, not of the piece shown.
    return out + (end < text.size() ? "…" : "") + " (" + std::to_string(text.size()) + " B)";
}

std::string dayName(const RecordKey& key) {
    const auto& [day, type, number] = key;
    std::string name = backupDate(day);
    if (type != DAY_TEXT_TYPE || number != 0) name += " record " + std::to_string(type) + ":" + std::to_string(number);
    return name;
}

// A day's value against the values it may have: around where it parts from the nearest.
std::string compared(const std::optional<std::string>& value, const std::vector<std::optional<std::string>>& allowed) {
    const auto text = [](const std::optional<std::string>& v, std::size_t from) {
        return v ? "\"" + shown(*v, from) + "\"" : std::string("nothing");
    };
    // The nearest value is the one that shares the longest beginning with what was read; on a tie
    // the first stays, as the comparison is strict. If either side is missing the shared length is
    // 0.
    std::size_t common = 0;
    const std::optional<std::string>* nearest = nullptr;
    for (const auto& candidate : allowed) {
        std::size_t same = 0;
        if (value && candidate) {
            while (same < value->size() && same < candidate->size() && (*value)[same] == (*candidate)[same]) ++same;
        }
        if (nearest == nullptr || same > common) {
            nearest = &candidate;
            common = same;
        }
    }
    // Keeps 20 bytes of the shared beginning as context: values that part at byte 50 are both
    // shown from byte 30, those that part at byte 12 from the start.
    const std::size_t from = common > 20 ? common - 20 : 0;
    std::string out = "reads " + text(value, from);
    if (nearest != nullptr) out += ", where it had " + text(*nearest, from);
    return out;
}

// What a fresh Journal makes of a file.
struct Reading {
    // A default Reading counts as opened and has no records, which is what read() returns for a
    // missing file. open() therefore has to set another status before it tries anything.
    enum class Status { Opened, WrongPassword, Refused } status = Status::Opened;
    Records records;
    std::string message;
};

// The Readings sit in a std::map, whose entries stay in place as it grows, so the pointers that
// Target keeps remain valid as long as the Reader lives.
class Reader {
public:
    Reader(const std::vector<std::u16string>& passwords, const std::string& scratch)
        : passwords_(passwords), path_(scratch + "/state.db") {}

    const Reading& read(const FileBytes& bytes) {
        const std::string digest = digestOf(bytes);
        const auto found = cache_.find(digest);
        if (found != cache_.end()) return found->second;
        return cache_.emplace(digest, bytes ? open(*bytes) : Reading{}).first->second;
    }

    std::size_t opened() const { return cache_.size(); }
    const std::string& path() const { return path_; }

private:
    Reading open(const std::string& bytes) {
        Reading reading;
        // Stands if no password fits. A wrong password leads on to the next one, while another
        // error ends the attempts at once as Refused.
        reading.status = Reading::Status::WrongPassword;
        for (std::size_t password = 0; password < passwords_.size(); ++password) {
            {
                // Written anew for each password, since the journal is opened for writing too and
                // each attempt must start from the state's own bytes. The inner block closes the
                // stream, so that the bytes are in the file before it is read back.
                std::ofstream out(path_, std::ios::binary | std::ios::trunc);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
            try {
                // As velk opens a journal: the key by the rule of its first bytes.
                const KeyRule rule = keyRuleOf(path_);
                Journal journal(path_, {cipher(password, rule), rule});
                const std::vector<IndexEntry> entries = journal.index();
                for (const IndexEntry& entry : entries) {
                    if (entry.isPlaceholder()) continue;
                    // The calls below name a record by type and number alone, so the day has to be
                    // sought first.
                    journal.seekDay(entry.dayKey);
                    std::string data(journal.recordLength(entry.recordType, entry.recordNumber), '\0');
                    // Such a record is left out of the map and so compares equal to one that does
                    // not exist.
                    if (data.empty()) continue;  // shown as no text
                    journal.readRecord(entry.recordType, entry.recordNumber, reinterpret_cast<std::uint8_t*>(data.data()));
                    reading.records[{entry.dayKey, entry.recordType, entry.recordNumber}] = std::move(data);
                }
                reading.status = Reading::Status::Opened;
                return reading;
            } catch (const Exception& e) {
                reading.message = toUtf8(e.message());
                // A wrong password is told from other errors by its exact text, built for the same
                // path. If the thrown text and wrongPasswordText() came to differ, the first
                // password that fails would end the attempts as Refused.
                if (reading.message != wrongPasswordText(path_)) {
                    reading.status = Reading::Status::Refused;
                    return reading;
                }
            }
        }
        return reading;
    }

    // One key for each password and rule: a hardened one takes a derivation.
    PasswordCipher& cipher(std::size_t password, const KeyRule& rule) {
        for (const auto& [index, madeRule, made] : ciphers_) {
            if (index == password && madeRule == rule) return *made;
        }
        // The ciphers are held by pointer, so a reference handed out earlier survives the vector's
        // growth.
        ciphers_.emplace_back(password, rule, cipherFor(passwords_[password].c_str(), rule));
        return *std::get<2>(ciphers_.back());
    }

    std::vector<std::u16string> passwords_;
    std::string path_;
    std::vector<std::tuple<std::size_t, KeyRule, std::unique_ptr<PasswordCipher>>> ciphers_;
    std::map<std::string, Reading> cache_;
};

// A checked file through the run: what it was in each kill state, and
// where it was last wholly durable.
struct Target {
    std::string path;
    Judged judged{};
    // This list and the two below are indexed by the number of calls applied, entry 0 being the
    // state before the first call.
    std::vector<std::string> killDigests;
    // Borrowed from the Reader's cache; null for files judged by their bytes, which are not
    // opened.
    std::vector<const Reading*> killReadings;
    std::vector<std::size_t> lastDurable;
};

// Holds the check by reference, so the CrashCheck must outlive it.
class Judge {
public:
    Judge(const CrashCheck& check, const std::string& scratch) : check_(check), reader_(check.passwords, scratch) {}

    void prepare(const std::vector<Tree>& kills, const std::vector<Tree>& durables) {
        std::set<std::string> paths;
        for (const CheckedFile& file : check_.files) {
            if (!file.copies) {
                addTarget(file.path, file.judged);
                continue;
            }
            // A copy counts if it exists in some kill state, even if it appears late or is deleted
            // again. Where it is absent, it is judged as a missing file.
            for (const Tree& tree : kills) {
                for (const auto& [path, bytes] : tree.files) {
                    const std::string name = baseName(path);
                    if (folderPart(path) == file.path && name.ends_with(".db") && name[0] != '.') paths.insert(path);
                }
            }
            for (const std::string& path : paths) addTarget(path, file.judged);
            paths.clear();
        }
        for (Target& target : targets_) {
            // Carried forward from point to point. If the file reads A, B, B, C in the kill states
            // and A, A, B, B in the durable ones, lastDurable becomes 0, 0, 2, 2.
            std::size_t durable = 0;
            for (std::size_t j = 0; j < kills.size(); ++j) {
                const FileBytes bytes = fileAt(kills[j], target.path);
                if (bytes == fileAt(durables[j], target.path)) durable = j;
                target.killDigests.push_back(digestOf(bytes));
                target.killReadings.push_back(target.judged == Judged::Bytes ? nullptr : &reader_.read(bytes));
                target.lastDurable.push_back(durable);
            }
        }
    }

    bool varies(const std::string& path) const { return variedPaths_.count(path) != 0; }

    // The findings about one state after call k, each with what it read.
    std::vector<std::pair<Finding, std::string>> judge(std::size_t k, const Tree& tree) {
        std::vector<std::pair<Finding, std::string>> found;
        for (const Target& target : targets_) judgeFile(target, k, fileAt(tree, target.path), found);
        // Goes over the whole tree, not just the checked files, so that a leftover temporary file
        // is searched as well. One marker is enough for a finding, hence the break; an empty
        // marker would be found in every file.
        for (const auto& [path, bytes] : tree.files) {
            if (holdsPlaintextByDesign(path)) continue;
            for (const std::string& marker : check_.markers) {
                if (bytes.find(marker) != std::string::npos) {
                    found.emplace_back(Finding::Plaintext, path + " holds \"" + marker + "\" in plaintext");
                    break;
                }
            }
        }
        return found;
    }

    std::size_t opened() const { return reader_.opened(); }

private:
    void addTarget(const std::string& path, Judged judged) {
        // The first entry for a path decides how it is judged; a later one for the same path is
        // ignored.
        if (!variedPaths_.insert(path).second) return;
        targets_.push_back({path, judged, {}, {}, {}});
    }

    bool holdsPlaintextByDesign(const std::string& path) const {
        for (const std::string& file : check_.plaintextFiles) {
            if (path == file) return true;
            // For an export "out/a.txt" this also lets through names such as
            // "out/.a.txt.velk-new-1", but not the same name in another folder.
            if (folderPart(path) == folderPart(file) && baseName(path).starts_with("." + baseName(file) + ".velk-new-")) {
                return true;
            }
        }
        return false;
    }

    void judgeFile(const Target& target, std::size_t k, const FileBytes& bytes,
                   std::vector<std::pair<Finding, std::string>>& found) {
        const std::size_t from = target.lastDurable[k];
        // Looks at all points up to k. A match at `from` or later means no finding, even if an
        // older point matches too; a match before it alone is a lost save, and none at all a
        // splice. With k = 3 and from = 2, a match at point 1 only is a lost save.
        const auto verdict = [&](const auto& matches, const std::string& what) {
            bool recent = false;
            bool older = false;
            for (std::size_t j = 0; j <= k; ++j) (j >= from ? recent : older) |= matches(j);
            if (recent) return;
            found.emplace_back(older ? Finding::LostDurableSave : Finding::Spliced, target.path + ": " + what);
        };
        if (target.judged == Judged::Bytes) {
            const std::string digest = digestOf(bytes);
            verdict([&](std::size_t j) { return target.killDigests[j] == digest; },
                    bytes ? "its " + std::to_string(bytes->size()) + " bytes are none it had" : "no file");
            return;
        }
        const Reading& reading = reader_.read(bytes);
        // A journal that does not open is a finding in itself, even if a kill state held the very
        // same bytes.
        if (reading.status != Reading::Status::Opened) {
            // The message names the scratch file: the state's file is meant.
            std::string message = reading.message;
            // The search starts from the front after each replacement, so it ends only if the path
            // put in does not contain the scratch path.
            for (std::size_t at; (at = message.find(reader_.path())) != std::string::npos;) {
                message.replace(at, reader_.path().size(), target.path);
            }
            found.emplace_back(reading.status == Reading::Status::WrongPassword ? Finding::WrongPassword
                                                                                : Finding::RefusesToOpen,
                               message);
            return;
        }
        // A kill state that did not open offers no reading to match, so the comparisons below pass
        // over it.
        const auto opened = [&](std::size_t j) {
            return target.killReadings[j]->status == Reading::Status::Opened;
        };
        if (target.judged == Judged::Whole) {
            verdict([&](std::size_t j) { return opened(j) && target.killReadings[j]->records == reading.records; },
                    std::to_string(reading.records.size()) + " records, not all as they were at one moment" +
                        (bytes ? "" : " (no file)"));
            return;
        }
        // Takes in the records of the kill states as well as those read now, so that a vanished
        // record is judged like a changed one. Each is matched by itself: one day as at point 2
        // beside another as at point 3 is good here, but would be a splice under Whole if no
        // single point had both.
        std::set<RecordKey> keys;
        for (const auto& [key, data] : reading.records) keys.insert(key);
        for (std::size_t j = 0; j <= k; ++j) {
            if (!opened(j)) continue;
            for (const auto& [key, data] : target.killReadings[j]->records) keys.insert(key);
        }
        for (const RecordKey& key : keys) {
            // Absence is a value too: a record missing now matches a point at which it was
            // missing.
            const auto valueIn = [&](const Reading& r) {
                const auto at = r.records.find(key);
                return at == r.records.end() ? std::optional<std::string>{} : std::optional<std::string>{at->second};
            };
            const std::optional<std::string> value = valueIn(reading);
            // Serves the message only; the verdict makes its own comparison. It starts at the last
            // durable point, so a lost save is reported beside what the file should still have
            // held.
            std::vector<std::optional<std::string>> allowed;
            for (std::size_t j = from; j <= k; ++j) {
                if (opened(j)) allowed.push_back(valueIn(*target.killReadings[j]));
            }
            verdict([&](std::size_t j) { return opened(j) && valueIn(*target.killReadings[j]) == value; },
                    dayName(key) + " " + compared(value, allowed));
        }
    }

    const CrashCheck& check_;
    Reader reader_;
    std::vector<Target> targets_;
    std::set<std::string> variedPaths_;
};

}  // namespace

// There is no default, so that a compiler can warn of a kind left out. A new kind also needs
// FINDING_KINDS raised, as the arrays of counts are indexed by it.
const char* findingName(Finding finding) {
    switch (finding) {
    case Finding::Spliced: return "spliced text";
    case Finding::RefusesToOpen: return "refuses to open";
    case Finding::WrongPassword: return "wrong password";
    case Finding::LostDurableSave: return "lost durable save";
    case Finding::Plaintext: return "plaintext";
    case Finding::NotDurableAtExit: return "not durable at exit";
    }
    return "?";
}

std::string Findings::summary(const std::string& run, std::size_t examplesShown) const {
    char seconds_[32];
    std::snprintf(seconds_, sizeof seconds_, "%.1f s", seconds);
    std::string text = run + ": " + std::to_string(calls) + " calls, " + std::to_string(states) + " states (" +
                       std::to_string(opened) + " opened), " + std::to_string(good) + " good, " +
                       std::to_string(bad) + " bad";
    std::string kinds;
    for (std::size_t i = 0; i < FINDING_KINDS; ++i) {
        if (counts[i] == 0 || static_cast<Finding>(i) == Finding::NotDurableAtExit) continue;
        kinds += (kinds.empty() ? "" : ", ") + std::string(findingName(static_cast<Finding>(i))) + " " +
                 std::to_string(counts[i]);
    }
    text += (kinds.empty() ? "" : ": " + kinds) + (count(Finding::NotDurableAtExit) > 0 ? "; not durable at exit" : "") +
            "; " + seconds_ + (complete ? "" : "; bounded") + "\n";
    // The limit holds for each kind by itself, so a frequent one does not crowd out the rest.
    std::array<std::size_t, FINDING_KINDS> shownOf{};
    for (const Example& example : examples) {
        if (shownOf[static_cast<std::size_t>(example.finding)]++ >= examplesShown) continue;
        text += "  " + std::string(findingName(example.finding)) + ", after call " + std::to_string(example.point) +
                (example.call.empty() ? "" : " (" + example.call + ")") + ", " + example.variant + ": " +
                example.what + "\n";
    }
    return text;
}

Findings checkCrashStates(const Trace& trace, const CrashCheck& check, const std::string& scratch) {
    const auto started = std::chrono::steady_clock::now();
    Findings findings;
    findings.calls = trace.calls.size();

    std::vector<Tree> kills;
    std::vector<Tree> durables;
    {
        CrashModel model(trace);
        // The body runs before the first advance, so the lists begin with the state before any
        // call and are never empty, which back() below relies on.
        do {
            kills.push_back(model.killState());
            durables.push_back(model.durableState());
        } while (model.advance());
    }
    Judge judge(check, scratch);
    judge.prepare(kills, durables);

    // Limits the stored examples of each kind, not the counts; asking summary() for more than this
    // shows no more.
    constexpr std::size_t KEPT_EXAMPLES = 10;
    std::array<std::size_t, FINDING_KINDS> kept{};
    const auto keep = [&](Example example) {
        if (kept[static_cast<std::size_t>(example.finding)]++ < KEPT_EXAMPLES) findings.examples.push_back(std::move(example));
    };

    // A second model, as the first has been advanced to its end. The history had to be complete
    // first because prepare() looks for copies in all the kill states.
    CrashModel model(trace);
    do {
        const std::size_t k = model.point();
        const std::string call = k == 0 ? "" : trace.calls[k - 1].describe(trace.root);
        // Begins empty at each point: the same tree is judged again after a later call, because
        // what it may read depends on k.
        std::set<std::string> seen;
        const bool complete = model.forEachCrashState(
            check.limits, [&](const std::string& path) { return judge.varies(path); },
            [&](const CrashState& state) {
                // Different choices of what persisted can give the same tree. It counts once,
                // under the variant that came first.
                if (!seen.insert(digestOf(state.tree)).second) return;
                ++findings.states;
                const auto found = judge.judge(k, state.tree);
                (found.empty() ? findings.good : findings.bad) += 1;
                // A state with three spliced days and one plaintext file adds one to bad, one to
                // the spliced count and one to the plaintext count, with the first spliced day as
                // its example.
                std::set<Finding> kinds;
                for (const auto& [finding, what] : found) {
                    if (!kinds.insert(finding).second) continue;
                    ++findings.counts[static_cast<std::size_t>(finding)];
                    keep({finding, k, call, state.variant, what});
                }
            });
        // One point cut short by the limits is enough to mark the whole run as bounded.
        findings.complete = findings.complete && complete;
    } while (model.advance());

    // Compares whole trees, so a file that is not among the checked ones can cause this finding
    // too.
    if (kills.back() != durables.back()) {
        ++findings.counts[static_cast<std::size_t>(Finding::NotDurableAtExit)];
        std::string what;
        for (const std::string& path : differences(durables.back(), kills.back())) {
            what += (what.empty() ? "" : ", ") + path;
        }
        keep({Finding::NotDurableAtExit, kills.size() - 1, "", "nothing unsynced",
              "as synced against as written: " + what});
    }
    findings.opened = judge.opened();
    findings.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return findings;
}

}  // namespace velk::crashtrace
