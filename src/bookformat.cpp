#include "bookformat.h"

#include <QFileDevice>
#include <QIODevice>
#include <QMutex>
#include <QSemaphore>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThreadPool>
#include <QtAlgorithms>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#define BOOK_SSSE3_DECODER
// MinGW's GCC may spill wide registers to a stack that Windows aligns for
// narrow ones only.
#ifndef _WIN32
#include <immintrin.h>
#define BOOK_AVX512
#endif
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace BookFormat {

namespace {

    constexpr qsizetype blockSize = 1 << 20;

    // Fills size bytes as far as the source goes, as many reads as it takes;
    // -1 on an error. readSome(done, n) reads at most n bytes after the done
    // ones, none at the end.
    template<typename ReadSome> qint64 fill(qint64 size, ReadSome &&readSome)
    {
        qint64 filled = 0;
        while (filled < size) {
            const qint64 got = readSome(filled, size - filled);
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            filled += got;
        }
        return filled;
    }

    // Fills the block as far as the device goes.
    qint64 readBlock(QIODevice &device, char *data, qint64 size)
    {
        return fill(size, [&](qint64 done, qint64 n) { return device.read(data + done, n); });
    }

    // Calls f with each block of the device's bytes in turn; false when
    // reading fails.
    template<typename F> bool forEachBlock(QIODevice &device, QByteArray &block, F &&f)
    {
        for (;;) {
            const qint64 got = readBlock(device, block.data(), block.size());
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            f(QByteArrayView(block.constData(), got));
        }
    }

    bool isUtf32(QStringConverter::Encoding encoding)
    {
        return encoding == QStringConverter::Utf32LE || encoding == QStringConverter::Utf32BE;
    }

    bool isUtf16(QStringConverter::Encoding encoding)
    {
        return encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
    }

    // Qt maps a UTF-32 unit beyond Unicode or in the surrogate range to some
    // character without reporting it.
    bool validUtf32(QByteArrayView bytes, bool bigEndian)
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.data());
        for (qsizetype k = 0; k + 4 <= bytes.size(); k += 4) {
            const char32_t unit = bigEndian ? char32_t(p[k]) << 24 | char32_t(p[k + 1]) << 16
                            | char32_t(p[k + 2]) << 8 | p[k + 3]
                                            : char32_t(p[k + 3]) << 24 | char32_t(p[k + 2]) << 16
                            | char32_t(p[k + 1]) << 8 | p[k];
            if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF))
                return false;
        }
        return true;
    }

    // The first a or b at or after p, or end.
    const char16_t *findEither(const char16_t *p, const char16_t *end, char16_t a, char16_t b)
    {
#ifdef __SSE2__
        const __m128i as = _mm_set1_epi16(short(a));
        const __m128i bs = _mm_set1_epi16(short(b));
        for (; end - p >= 8; p += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const int mask = _mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi16(units, as), _mm_cmpeq_epi16(units, bs)));
            if (mask)
                return p + qCountTrailingZeroBits(uint(mask)) / 2;
        }
#endif
        for (; p < end; ++p) {
            if (*p == a || *p == b)
                return p;
        }
        return end;
    }

#ifdef __SSE2__
    // One bit for each of the 32 units at q that is c: a round of a search,
    // whose place falls out at once.
    uint matchesIn32(const char16_t *q, __m128i c)
    {
        const auto at = [&](int k) {
            return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + k)), c);
        };
        return uint(_mm_movemask_epi8(_mm_packs_epi16(at(0), at(8))))
                | uint(_mm_movemask_epi8(_mm_packs_epi16(at(16), at(24)))) << 16;
    }
#endif

    // The first c at or after p, or end.
    const char16_t *findUnit(const char16_t *p, const char16_t *end, char16_t c)
    {
#ifdef __SSE2__
        const __m128i cs = _mm_set1_epi16(short(c));
        for (; end - p >= 32; p += 32) {
            if (const uint found = matchesIn32(p, cs))
                return p + qCountTrailingZeroBits(found);
        }
        for (; end - p >= 8; p += 8) {
            const int mask = _mm_movemask_epi8(
                    _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), cs));
            if (mask)
                return p + qCountTrailingZeroBits(uint(mask)) / 2;
        }
#endif
        for (; p < end; ++p) {
            if (*p == c)
                return p;
        }
        return end;
    }

    // Runs work(k) for every k in [0, parts), spread over Qt's global thread
    // pool and this thread, and returns when all have ended. What one of them
    // throws (std::bad_alloc) is thrown here then. Each part goes to the
    // first thread that asks, this one included, so that one the system
    // wakes late finds the parts done: it is not waited for.
    template<typename F> void inParallel(int parts, const F &work)
    {
        QMutex mutex;
        std::exception_ptr failure;
        QSemaphore ended;
        const auto run = [&](int k) {
            try {
                work(k);
            } catch (...) {
                const QMutexLocker locker(&mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            ended.release();
        };
        // Outlives this call for a thread that asks after the last part.
        const auto next = std::make_shared<std::atomic<int>>(0);
        const auto takeParts = [next, parts, &run] {
            for (int k = (*next)++; k < parts; k = (*next)++)
                run(k);
        };
        try {
            for (int helpers = 1; helpers < parts; ++helpers)
                QThreadPool::globalInstance()->start(takeParts);
        } catch (...) {
            // This thread takes what others do not.
        }
        takeParts();
        ended.acquire(parts);
        if (failure)
            std::rethrow_exception(failure);
    }

    // The first line feed at or after p, or end, for a line that is most
    // likely short (a link line): its first 32 characters are looked at here,
    // in one round, before a call to search on. A loop over them would take a
    // wrong turn at the end of nearly every line.
    const char16_t *findLineEnd(const char16_t *p, const char16_t *end)
    {
#ifdef __SSE2__
        if (end - p >= 32) {
            const uint found = matchesIn32(p, _mm_set1_epi16(u'\n'));
            return found ? p + qCountTrailingZeroBits(found) : findUnit(p + 32, end, u'\n');
        }
#endif
        return findUnit(p, end, u'\n');
    }

#ifdef BOOK_AVX512
    // True when this processor has AVX-512 with its instructions for words
    // and for compressing them.
    bool hasAvx512Words()
    {
        static const bool has = __builtin_cpu_supports("avx512bw")
                && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
        return has;
    }

    // forEachCandidate's rounds of 32 starts; returns where fewer are left.
    template<typename F>
    __attribute__((target("avx512f,avx512bw,bmi"))) qsizetype
    forEachCandidateAvx512(const char16_t *d, qsizetype p, qsizetype to, char16_t first,
                           char16_t last, qsizetype m, F f)
    {
        const __m512i firsts = _mm512_set1_epi16(short(first));
        const __m512i lasts = _mm512_set1_epi16(short(last));
        for (; to - p >= 32; p += 32) {
            uint found = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(d + p), firsts)
                    & _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(d + p + m - 1), lasts);
            for (; found; found &= found - 1)
                f(p + qCountTrailingZeroBits(found));
        }
        return p;
    }
#endif

    // Calls f(p) for every p in [from, to) where d[p] is first and d[p + m - 1]
    // is last, which d must hold. Two characters of the marker, tested for
    // 32 starts at a time, leave few places to compare in full.
    template<typename F>
    void forEachCandidate(const char16_t *d, qsizetype from, qsizetype to, char16_t first,
                          char16_t last, qsizetype m, F f)
    {
        qsizetype p = from;
#ifdef BOOK_AVX512
        if (hasAvx512Words())
            p = forEachCandidateAvx512(d, p, to, first, last, m, f);
#endif
#ifdef __SSE2__
        const __m128i firsts = _mm_set1_epi16(short(first));
        const __m128i lasts = _mm_set1_epi16(short(last));
        for (; to - p >= 32; p += 32) {
            for (uint found = matchesIn32(d + p, firsts) & matchesIn32(d + p + m - 1, lasts); found;
                 found &= found - 1)
                f(p + qCountTrailingZeroBits(found));
        }
#endif
        for (; p < to; ++p) {
            if (d[p] == first && d[p + m - 1] == last)
                f(p);
        }
    }

    // Counts the marker's occurrences in a text that grows at its end, each
    // scan taking the starts that the text so far can hold.
    class MarkerCounter
    {
    public:
        // from > 0 leaves the starts before it, and the line that from would
        // start, to whoever holds the text before.
        explicit MarkerCounter(QStringView marker, qsizetype from = 0)
            : sought(marker),
              next(from)
        { }

        // Takes the occurrences that the text so far holds; until the final
        // scan, one that the next block may still change (a run or a line
        // that reaches the end) waits for it.
        void scan(QStringView text, bool final) { next = take(text, next, text.size(), final); }

        // Takes what parts counted in texts of their own, which now follow
        // one another in text from starts on, and the occurrences where they
        // meet, which none of them could see whole. Each part but the first
        // began its count at its second character. The final scan then takes
        // the rest.
        void join(QStringView text, const std::vector<MarkerCounter> &parts,
                  const std::vector<qsizetype> &starts)
        {
            qsizetype more = 0;
            for (const MarkerCounter &part : parts)
                more += part.lines.size();
            lines.reserve(lines.size() + more);
            for (size_t k = 0; k < parts.size(); ++k) {
                if (k > 0)
                    next = take(text, next, starts[k] + 1, true);
                const MarkerCounter &part = parts[k];
                count += part.count;
                for (const qint32 line : part.lines)
                    lines.append(qint32(line + starts[k]));
                next = starts[k] + part.next;
            }
        }

        // Room for the marker lines of most texts of this many characters at
        // once: each copy that growing step by step leaves behind would stay
        // in the heap. A line takes the marker and its line feed.
        void reserveFor(qint64 characters)
        {
            lines.reserve(
                    qsizetype(std::min<qint64>(characters / (sought.size() + 1) + 1, 1 << 16)));
        }

        QStringView marker() const { return sought; }

        qint64 count = 0;
        // Where the lines that are the marker start, in order.
        QList<qint32> lines;

    private:
        // Takes the occurrences that start in [from, to); unless final, stops
        // at the first start whose occurrence, or the line it ends, the end
        // of the text may still change. Returns where the next scan goes on.
        qsizetype take(QStringView text, qsizetype from, qsizetype to, bool final)
        {
            const qsizetype m = sought.size();
            const qsizetype size = text.size();
            if (m == 0)
                return to;
            const qsizetype decided = final ? to : std::max(from, std::min(to, size - m));
            const auto *const d = reinterpret_cast<const char16_t *>(text.data());
            const auto *const word = reinterpret_cast<const char16_t *>(sought.data());
            qint64 found = 0;
            QList<qint32> &starts = lines;
            const auto at = [d, word, m, size, &found, &starts](qsizetype p) {
                // A plain loop: markers are short, and memcmp costs a call.
                for (qsizetype k = 1; k < m; ++k) {
                    if (d[p + k] != word[k])
                        return;
                }
                ++found;
                if ((p == 0 || d[p - 1] == u'\n') && (p + m == size || d[p + m] == u'\n'))
                    starts.append(qint32(p));
            };
            forEachCandidate(d, from, std::min(decided, size - m + 1), word[0], word[m - 1], m, at);
            count += found;
            return decided;
        }

        QStringView sought;
        qsizetype next = 0;
    };

    // The decoded characters at out, dropping every carriage return as text
    // mode does, wherever it stands; they may stand at out already. Returns
    // the end of what is there.
    QChar *copyDecoded(QChar *out, QStringView part, bool mayHoldReturns)
    {
        if (part.data() == out) {
            QChar *const end = out + part.size();
            return mayHoldReturns ? std::remove(out, end, QChar(u'\r')) : end;
        }
        if (!mayHoldReturns || !part.contains(u'\r')) {
            std::memcpy(static_cast<void *>(out), part.data(), size_t(part.size()) * sizeof(QChar));
            return out + part.size();
        }
        return std::remove_copy(part.begin(), part.end(), out, QChar(u'\r'));
    }

    // Where units more characters can go after the used ones of text.
    QChar *roomIn(QString &text, qsizetype used, qsizetype units)
    {
        // The file may have grown since its size was taken.
        if (used + units > text.size())
            text.resize(std::max(used + units, text.size() * 2));
        return text.data() + used;
    }

    // Appends the decoded characters to text at used, as copyDecoded does;
    // they may stand there already.
    void appendDecoded(QString &text, qsizetype &used, QStringView part, MarkerCounter &markers,
                       bool mayHoldReturns = true)
    {
        QChar *const out = part.data() == text.constData() + used ? text.data() + used
                                                                  : roomIn(text, used, part.size());
        used = copyDecoded(out, part, mayHoldReturns) - text.constData();
        markers.scan(QStringView(text.constData(), used), false);
    }

    // A character cut off by the end of the file, as a decoder that waits
    // for its remaining bytes ends it.
    QString cutOffAtTheEnd(QByteArrayView rest)
    {
        QStringDecoder last(QStringConverter::Utf8);
        return last.decode(rest);
    }

    // The length of a UTF-8 sequence from its first byte; 1 for a byte that
    // starts none.
    int sequenceLength(uchar lead)
    {
        return lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }

#ifdef BOOK_SSSE3_DECODER
    // One character of valid UTF-8 at p into out; 0 for bytes that are not
    // one (cut off, overlong, a surrogate, beyond Unicode, no lead byte).
    int decodeCharacter(const uchar *p, const uchar *end, char16_t *&out)
    {
        const uchar lead = p[0];
        const auto continues = [&](int k) { return end - p > k && (p[k] & 0xC0) == 0x80; };
        if (lead < 0x80) {
            *out++ = lead;
            return 1;
        }
        if (lead < 0xC2)
            return 0;
        if (lead < 0xE0) {
            if (!continues(1))
                return 0;
            *out++ = char16_t((lead & 0x1F) << 6 | (p[1] & 0x3F));
            return 2;
        }
        if (lead < 0xF0) {
            if (!continues(1) || !continues(2))
                return 0;
            const char32_t c = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6
                    | char32_t(p[2] & 0x3F);
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                return 0;
            *out++ = char16_t(c);
            return 3;
        }
        if (lead < 0xF5) {
            if (!continues(1) || !continues(2) || !continues(3))
                return 0;
            const char32_t c = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12
                    | char32_t(p[2] & 0x3F) << 6 | char32_t(p[3] & 0x3F);
            if (c < 0x10000 || c > 0x10FFFF)
                return 0;
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
            return 4;
        }
        return 0;
    }

    // For each mask of eight 16-bit lanes, the byte shuffle that moves the
    // lanes it holds to the front, and how many they are.
    struct LaneShuffles
    {
        alignas(16) uchar control[256][16];
        uchar count[256];
    };

    constexpr LaneShuffles makeLaneShuffles()
    {
        LaneShuffles shuffles {};
        for (int mask = 0; mask < 256; ++mask) {
            int kept = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if (mask & (1 << lane)) {
                    shuffles.control[mask][2 * kept] = uchar(2 * lane);
                    shuffles.control[mask][2 * kept + 1] = uchar(2 * lane + 1);
                    ++kept;
                }
            }
            for (int rest = 2 * kept; rest < 16; ++rest)
                shuffles.control[mask][rest] = 0x80;
            shuffles.count[mask] = uchar(kept);
        }
        return shuffles;
    }

    constexpr LaneShuffles laneShuffles = makeLaneShuffles();

    // Eight 16-bit lanes at out, each its byte or, at a lead byte, the
    // character of it and the next byte; the lanes of continuation bytes
    // (not in kept) drop out. Returns the end of what was written.
    __attribute__((target("ssse3"))) char16_t *putLanes(char16_t *out, __m128i bytes, __m128i next,
                                                        int kept)
    {
        const __m128i pairs
                = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6),
                               _mm_and_si128(next, _mm_set1_epi16(0x3F)));
        const __m128i isLead = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0xBF));
        const __m128i units
                = _mm_or_si128(_mm_and_si128(isLead, pairs), _mm_andnot_si128(isLead, bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_shuffle_epi8(units,
                                          _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                  laneShuffles.control[kept]))));
        return out + laneShuffles.count[kept];
    }

    // Of 16 bytes, one bit each: the continuation bytes, and the lead bytes
    // of two-byte characters. Bytes of 0x80 and more compare as negative.
    __attribute__((target("ssse3"))) int continuationsIn(__m128i bytes)
    {
        return _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(char(0xC0))))
                & _mm_movemask_epi8(bytes);
    }

    __attribute__((target("ssse3"))) int leadsIn(__m128i bytes)
    {
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(0xC1))),
                                               _mm_cmplt_epi8(bytes, _mm_set1_epi8(char(0xE0)))));
    }

    // Valid UTF-8 into out, which has room for one unit per byte and 8 more;
    // -1 at the first bytes that are not valid. *returns tells whether a
    // carriage return may be among them. ASCII goes 16 bytes at a time, and
    // so does text of ASCII and two-byte characters (Persian, Arabic), in two
    // sets of eight lanes; near the end, or before another character, eight.
    __attribute__((target("ssse3"))) qsizetype
    decodeValidUtf8Ssse3(const uchar *p, const uchar *end, char16_t *out, bool *returns)
    {
        char16_t *const start = out;
        const __m128i zero = _mm_setzero_si128();
        int returnsSeen = 0;
        while (end - p >= 16) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            returnsSeen |= _mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_set1_epi8('\r')));
            const int high = _mm_movemask_epi8(in);
            if (high == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(in, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(in, zero));
                out += 16;
                p += 16;
                continue;
            }
            const int continuations = continuationsIn(in);
            const int leads = leadsIn(in);
            const int others = high & ~continuations & ~leads;
            // The sixteen bytes hold whole characters of one or two bytes,
            // the last perhaps ended by the seventeenth.
            if (end - p >= 17 && others == 0 && (continuations & 1) == 0) {
                const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
                const int ended = continuations | (continuationsIn(after) >> 15 & 1) << 16;
                if (ended >> 1 == leads) {
                    out = putLanes(out, _mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(after, zero),
                                   ~continuations & 0xFF);
                    out = putLanes(out, _mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(after, zero),
                                   ~continuations >> 8 & 0xFF);
                    p += 16 + (leads >> 15 & 1);
                    continue;
                }
            }
            // The same of the first eight bytes.
            if ((others & 0xFF) == 0 && (continuations & 1) == 0
                && ((continuations >> 1) & 0xFF) == (leads & 0xFF)) {
                out = putLanes(out, _mm_unpacklo_epi8(in, zero),
                               _mm_unpacklo_epi8(_mm_srli_si128(in, 1), zero),
                               ~continuations & 0xFF);
                p += 8 + ((leads >> 7) & 1);
                continue;
            }
            const int length = decodeCharacter(p, end, out);
            if (length == 0)
                return -1;
            p += length;
        }
        for (const uchar *q = p; q < end; ++q)
            returnsSeen |= *q == '\r';
        while (p < end) {
            const int length = decodeCharacter(p, end, out);
            if (length == 0)
                return -1;
            p += length;
        }
        *returns = returnsSeen != 0;
        return out - start;
    }
#endif

#ifdef BOOK_AVX512
    // As decodeValidUtf8Ssse3, with AVX-512's words and its compressing of
    // them: ASCII and two-byte characters go 32 bytes a step, or as many as
    // come before another character, which is decoded alone. Each lane takes
    // its byte or, at a lead byte, the character; the continuation lanes are
    // dropped. The last 32 bytes go to decodeValidUtf8Ssse3.
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,popcnt"))) qsizetype
    decodeValidUtf8Avx512(const uchar *p, const uchar *end, char16_t *out, bool *returns)
    {
        char16_t *const start = out;
        bool returnsSeen = false;
        while (end - p > 32) {
            const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            returnsSeen = returnsSeen || _mm256_cmpeq_epi8_mask(in, _mm256_set1_epi8('\r')) != 0;
            const __m512i bytes = _mm512_cvtepu8_epi16(in);
            const __mmask32 high = _mm256_movepi8_mask(in);
            if (high == 0) {
                _mm512_storeu_si512(out, bytes);
                out += 32;
                p += 32;
                continue;
            }
            // Bytes of 0x80 and more compare as negative.
            const __mmask32 continuations
                    = _mm256_cmplt_epi8_mask(in, _mm256_set1_epi8(char(0xC0)));
            const __mmask32 leads = _mm256_cmpgt_epi8_mask(in, _mm256_set1_epi8(char(0xC1)))
                    & _mm256_cmplt_epi8_mask(in, _mm256_set1_epi8(char(0xE0)));
            const __mmask32 others = high & ~continuations & ~leads;
            // Where each continuation byte is, one after a lead byte, also
            // for the byte after the 32.
            const quint64 ended = quint64(continuations) | quint64((p[32] & 0xC0) == 0x80) << 32;
            const quint64 expected = quint64(leads) << 1;
            int taken = 32;
            if (others != 0 || ended != expected) {
                // Then the bytes before the first other character, where they
                // hold whole characters.
                taken = others ? int(qCountTrailingZeroBits(uint(others))) : 0;
                const quint64 within = (quint64(2) << taken) - 1;
                if (taken == 0 || (ended & within) != (expected & within)) {
                    const int length = decodeCharacter(p, end, out);
                    if (length == 0)
                        return -1;
                    p += length;
                    continue;
                }
            }
            const __m512i after = _mm512_cvtepu8_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
            const __m512i pairs = _mm512_or_si512(
                    _mm512_slli_epi16(_mm512_and_si512(bytes, _mm512_set1_epi16(0x1F)), 6),
                    _mm512_and_si512(after, _mm512_set1_epi16(0x3F)));
            const __mmask32 kept
                    = ~continuations & __mmask32(taken == 32 ? ~0u : (1u << taken) - 1);
            _mm512_storeu_si512(out,
                                _mm512_maskz_compress_epi16(
                                        kept, _mm512_mask_blend_epi16(leads, bytes, pairs)));
            out += qPopulationCount(uint(kept));
            // A lead byte at the end takes the byte after the 32.
            p += taken + (taken == 32 ? int(leads >> 31) : 0);
        }
        bool tailReturns = false;
        const qsizetype tail = decodeValidUtf8Ssse3(p, end, out, &tailReturns);
        if (tail < 0)
            return -1;
        *returns = returnsSeen || tailReturns;
        return out - start + tail;
    }
#endif

    // The bytes into out (room for one unit per byte and 8 more) when they
    // are valid UTF-8 and this processor has the decoder for it, which is
    // faster than Qt's on text that is not ASCII alone; -1 when not. It keeps
    // a byte-order mark at the start, as a decoder that goes on does.
    // *returns as decodeValidUtf8Ssse3's.
    qsizetype decodeValidUtf8(QByteArrayView bytes, QChar *out, bool *returns)
    {
#ifdef BOOK_SSSE3_DECODER
        const auto *const begin = reinterpret_cast<const uchar *>(bytes.data());
        auto *const units = reinterpret_cast<char16_t *>(out);
#ifdef BOOK_AVX512
        if (hasAvx512Words())
            return decodeValidUtf8Avx512(begin, begin + bytes.size(), units, returns);
#endif
        static const bool supported = __builtin_cpu_supports("ssse3");
        if (!supported)
            return -1;
        return decodeValidUtf8Ssse3(begin, begin + bytes.size(), units, returns);
#else
        Q_UNUSED(bytes);
        Q_UNUSED(out);
        Q_UNUSED(returns);
        return -1;
#endif
    }

    // UTF-8 a block at a time, each block cut where a character starts, so
    // that the bytes decode exactly as they would all at once (by Qt's
    // decoder, where they are not valid). read(data, max) fills data as
    // readBlock does; put(part, mayHoldReturns) takes each decoded part,
    // which stands where room(units), when not null, said it could.
    // Where the bytes start the file, its own byte-order mark goes. *rest
    // gets the bytes of a character that the end of the bytes cut off.
    // False when reading fails.
    template<typename Read, typename Put, typename Room>
    bool decodeUtf8Blocks(qsizetype blockBytes, bool startsFile, Read &&read, Put &&put,
                          Room &&room, bool *clean, QByteArray *rest)
    {
        QByteArray block(blockBytes + 4, Qt::Uninitialized);
        QString part; // each block's characters, in one buffer where it can be
        qsizetype pending = 0; // bytes of a character that the next block ends
        bool first = startsFile;
        for (;;) {
            const qint64 got = read(block.data() + pending, blockBytes);
            if (got < 0)
                return false;
            const qsizetype filled = pending + qsizetype(got);
            if (got == 0) {
                *rest = QByteArray(block.constData(), pending);
                return true;
            }
            const auto *bytes = reinterpret_cast<const uchar *>(block.constData());
            qsizetype cut = filled;
            for (qsizetype k = filled - 1; k >= 0 && k >= filled - 4; --k) {
                if ((bytes[k] & 0xC0) != 0x80) {
                    if (k + sequenceLength(bytes[k]) > filled)
                        cut = k;
                    break;
                }
            }
            QByteArrayView chunk(block.constData(), cut);
            if (first && !chunk.isEmpty()) {
                if (chunk.startsWith("\xEF\xBB\xBF"))
                    chunk = chunk.sliced(3);
                first = false;
            }
            bool mayHoldReturns = false;
            QChar *const direct = room(chunk.size() + 16);
            if (!direct)
                part.resize(chunk.size() + 16);
            const qsizetype length
                    = decodeValidUtf8(chunk, direct ? direct : part.data(), &mayHoldReturns);
            if (length >= 0 && direct) {
                put(QStringView(direct, length), mayHoldReturns);
            } else if (length >= 0) {
                part.truncate(length);
                put(QStringView(part), mayHoldReturns);
            } else {
                part = QString::fromUtf8(chunk);
                // fromUtf8 drops a mark at its start; only the file's own goes.
                if (chunk.startsWith("\xEF\xBB\xBF"))
                    part.prepend(QChar::ByteOrderMark);
                // fromUtf8 puts a replacement character for what is not
                // UTF-8; one search looks for that and for carriage returns.
                const auto *const units = reinterpret_cast<const char16_t *>(part.constData());
                mayHoldReturns = findEither(units, units + part.size(), u'\r', u'\uFFFD')
                        < units + part.size();
                if (mayHoldReturns && *clean && part.contains(QChar::ReplacementCharacter))
                    *clean = chunk.isValidUtf8();
                put(QStringView(part), mayHoldReturns);
            }
            pending = filled - cut;
            std::copy(block.constData() + cut, block.constData() + filled, block.data());
        }
    }

    bool decodeUtf8(QIODevice &device, qint64 size, qsizetype blockBytes, MarkerCounter &markers,
                    DecodedFile *decoded)
    {
        QString &text = decoded->text;
        text = QString(qsizetype(size) + 17, Qt::Uninitialized);
        qsizetype used = 0;
        bool clean = true;
        QByteArray rest;
        const auto read
                = [&device](char *data, qint64 max) { return readBlock(device, data, max); };
        const auto put = [&](QStringView part, bool mayHoldReturns) {
            appendDecoded(text, used, part, markers, mayHoldReturns);
        };
        // Valid UTF-8 decodes straight into the text.
        const auto room = [&](qsizetype units) { return roomIn(text, used, units); };
        if (!decodeUtf8Blocks(blockBytes, true, read, put, room, &clean, &rest))
            return false;
        if (!rest.isEmpty()) {
            appendDecoded(text, used, cutOffAtTheEnd(rest), markers);
            clean = false;
        }
        text.truncate(used);
        decoded->clean = clean;
        return true;
    }

#ifdef Q_OS_UNIX
    // Fills data from the file's offset at as far as the file goes, without
    // moving its position.
    qint64 readAt(int fd, char *data, qint64 size, qint64 at)
    {
        return fill(size, [&](qint64 done, qint64 n) -> qint64 {
            for (;;) {
                const ssize_t got = ::pread(fd, data + done, size_t(n), off_t(at + done));
                if (got >= 0 || errno != EINTR)
                    return got;
            }
        });
    }
#endif

    // Where the file is cut into parts: each cut at a byte that starts a
    // character (or is none), after which the bytes decode as they would
    // after any others.
    std::vector<qint64> partBounds(QIODevice &device, qint64 size, int parts)
    {
        std::vector<qint64> bounds { 0 };
        for (int k = 1; k < parts; ++k) {
            const qint64 nominal = size * k / parts;
            char head[4];
            if (!device.seek(nominal))
                return {};
            const qint64 got = readBlock(device, head, sizeof head);
            for (qint64 i = 0; i < got; ++i) {
                if ((uchar(head[i]) & 0xC0) != 0x80) {
                    if (nominal + i > bounds.back())
                        bounds.push_back(nominal + i);
                    break;
                }
            }
        }
        bounds.push_back(size);
        return bounds;
    }

    enum class InParts { Decoded, ReadFailed, FileChanged };

    // UTF-8 of a large file in parts, each read and decoded on a thread of
    // its own into its own stretch of the text, starting where its bytes do
    // (a part never decodes into more characters than it has bytes), and its
    // marker occurrences counted as its blocks arrive; then the parts move up
    // to follow one another, and the occurrences where they meet are counted.
    InParts decodeUtf8InParts(QIODevice &device, qint64 size, qsizetype blockBytes, int parts,
                              MarkerCounter &markers, DecodedFile *decoded)
    {
        const std::vector<qint64> bounds = partBounds(device, size, parts);
        if (bounds.empty())
            return InParts::ReadFailed;
        const int n = int(bounds.size()) - 1;
        // What the decoder may write past the characters of a block stays
        // inside the gap after each stretch.
        constexpr qsizetype gap = 16;
        const auto stretchAt = [&](int k) { return qsizetype(bounds[size_t(k)]) + gap * k; };
        QString &text = decoded->text;
        text = QString(stretchAt(n) + 1, Qt::Uninitialized);
        QChar *const base = text.data();

        struct Part
        {
            qsizetype length = 0;
            qint64 bytesRead = 0;
            bool read = true;
            bool fits = true;
            bool clean = true;
        };
        std::vector<Part> results(static_cast<size_t>(n));
        std::vector<MarkerCounter> counters;
        counters.reserve(size_t(n));
        for (int k = 0; k < n; ++k)
            counters.emplace_back(markers.marker(), k == 0 ? 0 : 1);
        // A file is read at each part's own offset; another device in turns.
        QMutex deviceMutex;
#ifdef Q_OS_UNIX
        const auto *const file = qobject_cast<QFileDevice *>(&device);
        const int fd = file ? file->handle() : -1;
#endif
        inParallel(n, [&](int k) {
            Part &part = results[size_t(k)];
            MarkerCounter &counter = counters[size_t(k)];
            const qint64 begin = bounds[size_t(k)];
            const qint64 end = bounds[size_t(k) + 1];
            QChar *const stretch = base + stretchAt(k);
            QChar *out = stretch;
            QChar *const limit = stretch + (end - begin);
            counter.reserveFor(end - begin);
            const auto read = [&](char *data, qint64 max) -> qint64 {
                const qint64 at = begin + part.bytesRead;
                const qint64 want = std::min(max, end - at);
                qint64 got = 0;
#ifdef Q_OS_UNIX
                if (fd >= 0) {
                    got = readAt(fd, data, want, at);
                } else
#endif
                {
                    const QMutexLocker locker(&deviceMutex);
                    got = device.seek(at) ? readBlock(device, data, want) : -1;
                }
                if (got > 0)
                    part.bytesRead += got;
                return got;
            };
            const auto put = [&](QStringView piece, bool mayHoldReturns) {
                // A part has no more characters than bytes; should one ever
                // run over, the file is read again as one stream.
                if (!part.fits || piece.size() > limit - out) {
                    part.fits = false;
                    return;
                }
                out = copyDecoded(out, piece, mayHoldReturns);
                counter.scan(QStringView(stretch, out), false);
            };
            // Valid UTF-8 decodes straight into the stretch.
            const auto room = [&](qsizetype units) -> QChar * {
                return units <= limit + gap - out ? out : nullptr;
            };
            QByteArray rest;
            part.read = decodeUtf8Blocks(blockBytes, k == 0, read, put, room, &part.clean, &rest);
            if (part.read && !rest.isEmpty()) {
                // Before a byte that starts a character, a character cut off
                // decodes alone as it does in the whole.
                put(k + 1 == n ? cutOffAtTheEnd(rest) : QString::fromUtf8(rest), true);
                part.clean = false;
            }
            part.length = out - stretch;
        });

        bool clean = true;
        for (int k = 0; k < n; ++k) {
            const Part &part = results[size_t(k)];
            if (!part.read)
                return InParts::ReadFailed;
            if (!part.fits || part.bytesRead != bounds[size_t(k) + 1] - bounds[size_t(k)])
                return InParts::FileChanged;
            clean = clean && part.clean;
        }
        char more;
        if (!device.seek(size))
            return InParts::ReadFailed;
        const qint64 after = readBlock(device, &more, 1);
        if (after < 0)
            return InParts::ReadFailed;
        if (after > 0)
            return InParts::FileChanged;

        std::vector<qsizetype> starts(size_t(n), 0);
        qsizetype used = results.front().length;
        for (int k = 1; k < n; ++k) {
            const qsizetype length = results[size_t(k)].length;
            starts[size_t(k)] = used;
            std::memmove(static_cast<void *>(base + used), base + stretchAt(k),
                         size_t(length) * sizeof(QChar));
            used += length;
        }
        // What lay beyond the moved parts goes back before the entries need
        // memory.
        text.truncate(used);
        text.squeeze();
        markers.join(text, counters, starts);
        decoded->clean = clean;
        return InParts::Decoded;
    }

    // UTF-16 is its units, each kept as it is: Qt's stateful decoder treats
    // an unpaired surrogate at the end of a block otherwise than within one.
    bool decodeUtf16(QIODevice &device, qint64 size, bool bigEndian, qsizetype blockBytes,
                     MarkerCounter &markers, DecodedFile *decoded)
    {
        // Whole units in every block but the last.
        QByteArray block(std::max<qsizetype>(2, blockBytes & ~1), Qt::Uninitialized);
        QString &text = decoded->text;
        text = QString(qsizetype(size / 2) + 1, Qt::Uninitialized);
        QString part;
        qsizetype used = 0;
        qint64 total = 0;
        bool first = true;
        const bool read = forEachBlock(device, block, [&](QByteArrayView chunk) {
            total += chunk.size();
            const auto *bytes = reinterpret_cast<const uchar *>(chunk.data());
            part.resize(chunk.size() / 2);
            for (qsizetype k = 0; k < part.size(); ++k) {
                const uchar a = bytes[2 * k];
                const uchar b = bytes[2 * k + 1];
                part[k] = QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
            }
            QStringView units = part;
            if (first && !units.isEmpty()) {
                if (units.front() == QChar::ByteOrderMark)
                    units = units.sliced(1);
                first = false;
            }
            appendDecoded(text, used, units, markers);
        });
        if (!read)
            return false;
        text.truncate(used);
        // An odd last byte is half a character.
        decoded->clean = total % 2 == 0;
        return true;
    }

    // Decodes the device from its start in one encoding into a text that grows
    // as needed. Returns false when reading fails.
    bool decodeIn(QIODevice &device, qint64 size, QStringConverter::Encoding encoding,
                  qsizetype blockBytes, qint64 partBytes, MarkerCounter &markers,
                  DecodedFile *decoded)
    {
        if (encoding == QStringConverter::Utf8
            || (encoding == QStringConverter::System && localeIsUtf8())) {
            const int parts = device.isSequential()
                    ? 1
                    : int(std::clamp<qint64>(size / std::max<qint64>(1, partBytes), 1,
                                             QThreadPool::globalInstance()->maxThreadCount()));
            if (parts > 1) {
                switch (decodeUtf8InParts(device, size, blockBytes, parts, markers, decoded)) {
                case InParts::Decoded:
                    return true;
                case InParts::ReadFailed:
                    return false;
                case InParts::FileChanged:
                    // Read again from the start, as one stream.
                    if (!device.seek(0))
                        return false;
                    break;
                }
            }
            return decodeUtf8(device, size, blockBytes, markers, decoded);
        }
        if (isUtf16(encoding))
            return decodeUtf16(device, size, encoding == QStringConverter::Utf16BE, blockBytes,
                               markers, decoded);
        QStringDecoder decoder(encoding);
        // Whole UTF-32 units in every block but the last, for validUtf32.
        QByteArray block(isUtf32(encoding) ? std::max<qsizetype>(4, blockBytes & ~3) : blockBytes,
                         Qt::Uninitialized);
        QString part;
        QString &text = decoded->text;
        text = QString(decoder.requiredSpace(size) + 1, Qt::Uninitialized);
        qsizetype used = 0;
        qint64 total = 0;
        bool clean = true;
        const bool read = forEachBlock(device, block, [&](QByteArrayView bytes) {
            if (isUtf32(encoding))
                clean = clean && validUtf32(bytes, encoding == QStringConverter::Utf32BE);
            total += bytes.size();
            part.resize(decoder.requiredSpace(bytes.size()));
            part.truncate(decoder.appendToBuffer(part.data(), bytes) - part.constData());
            appendDecoded(text, used, part, markers);
        });
        if (!read)
            return false;
        if (isUtf32(encoding))
            clean = clean && total % 4 == 0;
        else {
            // A sequence cut off by the end of the file waits in the decoder for
            // its remaining bytes; a line feed after it shows it as an error.
            part.resize(decoder.requiredSpace(1));
            (void)decoder.appendToBuffer(part.data(), "\n");
        }
        text.truncate(used);
        decoded->clean = clean && !decoder.hasError();
        return true;
    }

    // Decodes the device from its start in one encoding, counting the marker.
    bool decodeAll(QIODevice &device, qint64 size, QStringConverter::Encoding encoding,
                   QStringView marker, qsizetype blockBytes, qint64 partBytes, DecodedFile *decoded)
    {
        if (!device.seek(0))
            return false;
        MarkerCounter markers(marker);
        markers.reserveFor(size);
        if (!decodeIn(device, size, encoding, blockBytes, partBytes, markers, decoded))
            return false;
        markers.scan(decoded->text, true);
        decoded->markers = markers.count;
        decoded->markerLines = std::move(markers.lines);
        return true;
    }

    // A text span's lines, each followed by the line end, where they are not
    // all ended with a line feed that is the line end.
    QString entryText(QStringView text, Span span, const QString &lineEnd)
    {
        const QStringView lines = text.sliced(span.begin, span.end - span.begin);
        if (lineEnd == u"\n")
            return lines.toString() + lineEnd; // the file's last line, without its line feed
        QString result;
        for (const QStringView line : lines.tokenize(u'\n')) {
            if (line.data() + line.size() == lines.data() + lines.size() && line.isEmpty())
                break;
            result += line;
            result += lineEnd;
        }
        return result;
    }

    // QString::endsWith compares out of line; the line end is one character.
    bool endsWithLineEnd(const QString &text, const QString &lineEnd)
    {
        return lineEnd.size() == 1 ? !text.isEmpty() && text.back() == lineEnd.front()
                                   : text.endsWith(lineEnd);
    }

    // Entries [first, last) of a book, and the tail after them where withTail.
    struct Stretch
    {
        int first = 0;
        int last = 0;
        bool withTail = false;
    };

    // Calls f with each piece of the stretch as the book is written, in file
    // order, line feeds written as text mode writes them.
    template<typename F>
    void forEachPiece(const Book &book, const Terms &terms, Stretch stretch, F &&put)
    {
        const QStringView lineEnd = fileLineEnd();
        const bool lineFeeds = lineEnd == u"\n";
        const auto f = [&](QStringView piece) {
            if (lineFeeds) {
                put(piece);
                return;
            }
            for (qsizetype p = piece.indexOf(u'\n'); p >= 0; p = piece.indexOf(u'\n')) {
                put(piece.first(p));
                put(lineEnd);
                piece = piece.sliced(p + 1);
            }
            put(piece);
        };
        for (int i = stretch.first; i < stretch.last; ++i) {
            const QString &text = book.texts[i];
            f(QStringView(text));
            // An unended last line would swallow the marker, and an empty entry
            // after the first would read as a missing link line of the one before.
            if (text.isEmpty() ? i > 0 : !endsWithLineEnd(text, terms.lineEnd))
                f(QStringView(terms.lineEnd));
            f(QStringView(terms.textTrailer));
            f(QStringView(book.links[i]));
            f(QStringView(terms.linkTrailer));
        }
        if (stretch.withTail)
            f(book.tail);
    }

    template<typename F> void forEachPiece(const Book &book, const Terms &terms, F &&put)
    {
        forEachPiece(book, terms, Stretch { 0, book.count, true }, put);
    }

    qsizetype lengthOf(const Book &book, const Terms &terms, Stretch stretch)
    {
        qsizetype length = 0;
        forEachPiece(book, terms, stretch,
                     [&length](QStringView piece) { length += piece.size(); });
        return length;
    }

    // Compares pieces of text, one after the other, with what a decoder makes of
    // the bytes, a block at a time.
    class DecodedBytes
    {
    public:
        DecodedBytes(QByteArrayView bytes, QStringConverter::Encoding encoding)
            : decoder(encoding),
              bytes(bytes)
        { }

        bool consume(QStringView piece)
        {
            while (!piece.isEmpty()) {
                if (position == buffer.size() && !refill())
                    return false;
                const qsizetype n = std::min(piece.size(), buffer.size() - position);
                if (QStringView(buffer).sliced(position, n) != piece.first(n))
                    return false;
                position += n;
                piece = piece.sliced(n);
            }
            return true;
        }

        bool atCleanEnd() { return position == buffer.size() && !refill() && !decoder.hasError(); }

    private:
        bool refill()
        {
            while (next < bytes.size()) {
                const QByteArrayView chunk
                        = bytes.sliced(next, std::min(blockSize, bytes.size() - next));
                next += chunk.size();
                buffer.resize(decoder.requiredSpace(chunk.size()));
                buffer.truncate(decoder.appendToBuffer(buffer.data(), chunk) - buffer.constData());
                position = 0;
                if (!buffer.isEmpty())
                    return true;
            }
            return false;
        }

        QStringDecoder decoder;
        QByteArrayView bytes;
        qsizetype next = 0;
        QString buffer;
        qsizetype position = 0;
    };

    // Qt's own Unicode encoders write every character exactly and report
    // what they cannot (an unpaired surrogate in UTF-8); a code page's may
    // put a question mark in silence.
    bool encodesExactly(QStringConverter::Encoding encoding)
    {
        switch (encoding) {
        case QStringConverter::Utf8:
        case QStringConverter::Utf16LE:
        case QStringConverter::Utf16BE:
        case QStringConverter::Utf32LE:
        case QStringConverter::Utf32BE:
            return true;
        case QStringConverter::System:
            return localeIsUtf8();
        default:
            return false;
        }
    }

    // Encodes the stretch after out. Short pieces are gathered and encoded a
    // block at a time: one call of the encoder costs more than copying a short
    // piece. False when some character could not be encoded.
    bool encodeStretch(const Book &book, const Terms &terms, Stretch stretch,
                       QStringConverter::Encoding encoding, char *&out)
    {
        QStringEncoder encoder(encoding);
        bool unpaired = false;
        const bool utf16 = isUtf16(encoding);
        constexpr qsizetype gatherSize = 32 << 10;
        std::unique_ptr<QChar[]> gathered(new QChar[gatherSize]);
        qsizetype gatheredSize = 0;
        const auto flush = [&] {
            out = encoder.appendToBuffer(out, QStringView(gathered.get(), gatheredSize));
            gatheredSize = 0;
        };
        forEachPiece(book, terms, stretch, [&](QStringView piece) {
            if (piece.isEmpty())
                return;
            // Where a surrogate is more than a unit, the encoder would wait
            // for its low half and pair it with the next piece's first
            // character, or put a replacement character in silence. So no
            // stretch leaves anything waiting for the next.
            unpaired = unpaired || (!utf16 && piece.back().isHighSurrogate());
            if (gatheredSize + piece.size() > gatherSize) {
                flush();
                if (piece.size() > gatherSize) {
                    out = encoder.appendToBuffer(out, piece);
                    return;
                }
            }
            std::memcpy(static_cast<void *>(gathered.get() + gatheredSize), piece.data(),
                        size_t(piece.size()) * sizeof(QChar));
            gatheredSize += piece.size();
        });
        flush();
        return !encoder.hasError() && !unpaired;
    }

    // The book cut into stretches of about as many entries, each of
    // partEntries entries or more, one for each thread of the pool at most.
    std::vector<Stretch> cut(const Book &book, int partEntries)
    {
        const int parts = std::clamp(book.count / std::max(1, partEntries), 1,
                                     QThreadPool::globalInstance()->maxThreadCount());
        std::vector<Stretch> stretches(static_cast<size_t>(parts));
        for (int k = 0; k < parts; ++k)
            stretches[size_t(k)] = { int(qint64(book.count) * k / parts),
                                     int(qint64(book.count) * (k + 1) / parts), k + 1 == parts };
        return stretches;
    }

    // The byte-order mark as the encoding writes it.
    QByteArray markIn(QStringConverter::Encoding encoding)
    {
        QStringEncoder head(encoding, QStringConverter::Flag::WriteBom);
        QByteArray mark(head.requiredSpace(1), Qt::Uninitialized);
        mark.truncate(head.appendToBuffer(mark.data(), QStringView()) - mark.constData());
        if (mark.isEmpty()) {
            // Some encoders write the mark only before a first character.
            mark = head.encode(QStringView(u"\uFEFF"));
            const QByteArray plain = QStringEncoder(encoding).encode(QStringView(u"\uFEFF"));
            mark.chop(plain.size());
        }
        return mark;
    }

    std::optional<QByteArray> encodeIn(const Book &book, const Terms &terms,
                                       QStringConverter::Encoding encoding, int partEntries)
    {
        // Stretches of a book encoded apart make the same bytes as the whole
        // where no encoder keeps anything from one to the next: in Qt's own
        // Unicode encoders only a surrogate waits, which encodeStretch refuses.
        const std::vector<Stretch> stretches = encodesExactly(encoding)
                ? cut(book, partEntries)
                : std::vector<Stretch> { { 0, book.count, true } };
        const QByteArray mark = markIn(encoding);

        // Each stretch into bytes of its own, the first after the mark, then
        // all of them into one.
        const size_t n = stretches.size();
        std::vector<QByteArray> parts(n);
        std::unique_ptr<bool[]> encoded(new bool[n]);
        inParallel(int(n), [&](int k) {
            const Stretch stretch = stretches[size_t(k)];
            const QByteArrayView head = k == 0 ? QByteArrayView(mark) : QByteArrayView();
            QByteArray &part = parts[size_t(k)];
            part = QByteArray(head.size()
                                      + QStringEncoder(encoding).requiredSpace(
                                              lengthOf(book, terms, stretch)),
                              Qt::Uninitialized);
            char *out = std::copy(head.begin(), head.end(), part.data());
            encoded[k] = encodeStretch(book, terms, stretch, encoding, out);
            part.truncate(out - part.constData());
        });
        if (!std::all_of(encoded.get(), encoded.get() + n, [](bool ok) { return ok; }))
            return std::nullopt;
        QByteArray bytes;
        if (n == 1) {
            bytes = std::move(parts.front());
        } else {
            std::vector<qsizetype> offsets(n);
            qsizetype size = 0;
            for (size_t k = 0; k < n; ++k) {
                offsets[k] = size;
                size += parts[k].size();
            }
            bytes = QByteArray(size, Qt::Uninitialized);
            char *const base = bytes.data();
            inParallel(int(n), [&](int k) {
                QByteArray &part = parts[size_t(k)];
                std::copy(part.cbegin(), part.cend(), base + offsets[size_t(k)]);
                part = QByteArray();
            });
        }
        if (encodesExactly(encoding))
            return bytes;

        // What may have been replaced shows when the bytes are decoded again.
        DecodedBytes decoded(bytes, encoding);
        bool same = true;
        forEachPiece(book, terms,
                     [&](QStringView piece) { same = same && decoded.consume(piece); });
        if (!same || !decoded.atCleanEnd())
            return std::nullopt;
        return bytes;
    }

} // namespace

bool localeIsUtf8()
{
    static const bool utf8 = [] {
        QStringEncoder encoder(QStringConverter::System);
        return QByteArray(encoder.encode(u"\u00e9")) == "\xc3\xa9";
    }();
    return utf8;
}

bool decodeFile(QIODevice &device, qint64 size, QStringView marker, DecodedFile *decoded,
                qsizetype blockBytes, qint64 partBytes)
{
    char head[4];
    const qint64 headSize = device.peek(head, sizeof head);
    if (headSize < 0)
        return false;
    decoded->saveEncoding = QStringConverter::System;
    if (const auto marked = QStringConverter::encodingForData(QByteArrayView(head, headSize)))
        return decodeAll(device, size, *marked, marker, blockBytes, partBytes, decoded);

    if (!decodeAll(device, size, QStringConverter::Utf8, marker, blockBytes, partBytes, decoded))
        return false;
    if (localeIsUtf8())
        return true;
    // A code page would turn UTF-8 into other letters (and Persian digits
    // into no digits at all); plain ASCII reads the same either way.
    if (decoded->clean) {
        const bool ascii = std::all_of(decoded->text.cbegin(), decoded->text.cend(),
                                       [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii)
            decoded->saveEncoding = QStringConverter::Utf8;
        return true;
    }
    return decodeAll(device, size, QStringConverter::System, marker, blockBytes, partBytes,
                     decoded);
}

qint64 countMarkers(QStringView text, QStringView marker)
{
    MarkerCounter markers(marker);
    markers.scan(text, true);
    return markers.count;
}

Span readEntries(QString &text, const Terms &terms, int count, QString *texts, QString *links,
                 const QList<qint32> *markerLines)
{
    QList<qint32> found;
    if (!markerLines) {
        MarkerCounter markers(terms.marker);
        markers.scan(text, true);
        found = std::move(markers.lines);
        markerLines = &found;
    }
    auto *const begin = reinterpret_cast<char16_t *>(text.data());
    const char16_t *const end = begin + text.size();
    const auto position = [begin](const char16_t *p) { return qint32(p - begin); };
    const auto pastLine
            = [end](const char16_t *lineEnd) { return lineEnd < end ? lineEnd + 1 : end; };
    // The next line that is the marker, at or after p.
    qsizetype k = 0;
    const auto nextMarkerLine = [&](const char16_t *p) {
        while (k < markerLines->size() && markerLines->at(k) < position(p))
            ++k;
        return k < markerLines->size() ? begin + markerLines->at(k) : end;
    };
    // What the strings keep moves to the front, each stretch after the one
    // before: the marker lines and line ends between them are not kept. The
    // stretch read next never starts before the place it moves to.
    char16_t *kept = begin;
    const auto keep = [&](Span span) {
        const qsizetype size = span.end - span.begin;
        if (size == 0)
            return QString();
        std::memmove(kept, begin + span.begin, size_t(size) * sizeof(char16_t));
        kept += size;
        return QString::fromRawData(reinterpret_cast<const QChar *>(kept - size), size);
    };

    const bool lineFeedEnds = terms.lineEnd == u"\n";
    int i = 0;
    bool linkSection = false;
    bool previousWasMarker = false;
    bool lastWasLinkLine = false;
    // The current entry's text lines, which follow one another.
    const char16_t *textBegin = nullptr;
    const char16_t *textEnd = nullptr;
    const auto endText = [&] {
        if (textBegin) {
            const Span span { position(textBegin), position(textEnd) };
            // Lines that end with the line feed are kept as they are; other
            // lines get a string of their own.
            texts[i] = lineFeedEnds && textEnd[-1] == u'\n' ? keep(span)
                                                            : entryText(text, span, terms.lineEnd);
        }
        textBegin = nullptr;
    };

    const char16_t *p = begin;
    while (p < end && i < count) {
        const char16_t *const markerLine = nextMarkerLine(p);
        lastWasLinkLine = false;
        if (markerLine == p) {
            if (previousWasMarker) {
                endText();
                ++i;
            }
            linkSection = !linkSection;
            previousWasMarker = true;
            p = pastLine(p + terms.marker.size());
            ++k; // this line is behind, so the next search starts past it
            continue;
        }
        previousWasMarker = false;
        if (!linkSection) {
            // Every line up to the next marker line is a text line.
            if (!textBegin)
                textBegin = p;
            textEnd = p = markerLine;
            continue;
        }
        const char16_t *const lineEnd = findLineEnd(p, end);
        endText();
        links[i] = keep({ position(p), position(lineEnd) });
        ++i;
        lastWasLinkLine = true;
        p = pastLine(lineEnd);
    }
    if (i < count) {
        // The text ran out inside an entry.
        endText();
        p = end;
    }
    // The closing marker line of a link line is the saver's to write.
    if (lastWasLinkLine && p < end && nextMarkerLine(p) == p)
        p = pastLine(p + terms.marker.size());
    const qint32 tailBegin = position(kept);
    keep({ position(p), position(end) });
    const qint32 keptSize = position(kept);

    // The rest goes back to the system. Shrinking leaves the text where it
    // is, but should it move, the slices follow it.
    const auto oldBase = reinterpret_cast<quintptr>(begin);
    text.truncate(keptSize);
    text.squeeze();
    const auto newBase = reinterpret_cast<quintptr>(text.constData());
    if (newBase != oldBase) {
        const auto follow = [&](QString &s) {
            const auto at = reinterpret_cast<quintptr>(s.constData());
            if (!s.isEmpty() && at >= oldBase && at < oldBase + quintptr(keptSize) * 2)
                s = QString::fromRawData(text.constData() + (at - oldBase) / 2, s.size());
        };
        std::for_each(texts, texts + count, follow);
        std::for_each(links, links + count, follow);
    }
    return { tailBegin, keptSize };
}

bool readsLeftToRight(QStringView firstEntryText)
{
    // Upper-casing the first character alone: a whole long entry need not be.
    const bool pair = firstEntryText.size() > 1 && firstEntryText.at(0).isHighSurrogate()
            && firstEntryText.at(1).isLowSurrogate();
    const QString first
            = firstEntryText.first(std::min<qsizetype>(firstEntryText.size(), pair ? 2 : 1))
                      .toString()
                      .toUpper()
                      .left(1);
    return first >= QString::fromLatin1("A") && first <= QString::fromLatin1("Z");
}

LinkLine parseLinkLine(QStringView line, QStringView separator)
{
    LinkLine result;
    int slot = 0;
    for (qsizetype p = 0; p < line.size(); ++p) {
        // A slot without digits keeps 0: "3,,12" gives 3, 0, 12, 0.
        if (line.sliced(p).startsWith(separator, Qt::CaseSensitive)) {
            ++slot;
            continue;
        }
        const QChar c = line.at(p);
        if (!c.isDigit()) {
            result.wellFormed = false;
            return result;
        }
        if (slot >= maxLinks)
            continue;
        int &number = result.numbers[slot];
        const int digit = c.digitValue();
        // Tested before multiplying, as int overflow is undefined: at 214748364 a further 7 still
        // fits, an 8 gives INT_MAX.
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    return result;
}

int firstUnwritableEntry(const Book &book, const Terms &terms, int partEntries)
{
    const QStringView marker = terms.marker;
    if (marker.isEmpty())
        return -1;
    // Each entry's own two marker lines make its share of the count; one
    // occurrence more anywhere leaves the count as it is, a second adds an
    // entry. Each stretch of entries is searched on its own up to its first
    // fault or its second extra occurrence; the stretches then meet in order.
    struct Found
    {
        int fault = INT_MAX; // a text line equal to the marker, or a link line
        int extras[2] = { INT_MAX, INT_MAX }; // the entries of the first two more
        int extraCount = 0;
    };
    const char16_t first = marker.front().unicode();
    // True when the search of the stretch can stop.
    const auto search = [&](QStringView piece, bool text, int entry, Found &found) {
        const auto *const units = reinterpret_cast<const char16_t *>(piece.data());
        const char16_t *const end = units + piece.size();
        for (const char16_t *at = findUnit(units, end, first); at < end;
             at = findUnit(at + 1, end, first)) {
            const qsizetype p = at - units;
            if (piece.size() - p < marker.size()
                || !std::equal(marker.begin(), marker.end(), piece.begin() + p))
                continue;
            const bool wholeLine = (p == 0 || piece.at(p - 1) == u'\n')
                    && (p + marker.size() == piece.size() || piece.at(p + marker.size()) == u'\n');
            // A text line equal to the marker would end the text section.
            if (text && wholeLine) {
                found.fault = entry;
                return true;
            }
            found.extras[found.extraCount] = entry;
            if (++found.extraCount == 2)
                return true;
        }
        return false;
    };
    const std::vector<Stretch> stretches = cut(book, partEntries);
    std::vector<Found> found(stretches.size());
    inParallel(int(stretches.size()), [&](int k) {
        Found &f = found[size_t(k)];
        for (int i = stretches[size_t(k)].first; i < stretches[size_t(k)].last; ++i) {
            if (search(book.texts[i], true, i, f))
                return;
            if (book.links[i] == marker) {
                f.fault = i;
                return;
            }
            if (search(book.links[i], false, i, f))
                return;
        }
    });
    int extra = 0;
    for (const Found &f : found) {
        // Before this stretch at most one extra occurrence was found.
        const int at = std::min(f.fault, extra + f.extraCount >= 2 ? f.extras[1 - extra] : INT_MAX);
        if (at != INT_MAX)
            return at;
        extra += f.extraCount;
    }
    Found tail;
    search(book.tail, false, book.count, tail);
    return extra + tail.extraCount >= 2 ? book.count : -1;
}

std::optional<QByteArray> encodeBook(const Book &book, const Terms &terms,
                                     QStringConverter::Encoding encoding, int partEntries)
{
    if (auto bytes = encodeIn(book, terms, encoding, partEntries))
        return bytes;
    if (encoding != QStringConverter::Utf8) {
        if (auto bytes = encodeIn(book, terms, QStringConverter::Utf8, partEntries))
            return bytes;
    }
    // Big-endian: a little-endian mark followed by a NUL character reads as
    // the UTF-32 mark.
    return encodeIn(book, terms, QStringConverter::Utf16BE, partEntries);
}

} // namespace BookFormat
