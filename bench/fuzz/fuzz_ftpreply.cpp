// Feeds arbitrary server replies to the FTP reply reader, in pieces the input chooses.
#include "ftp/ftpreply.h"

#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr qsizetype MaxLine = FtpReplyReader::MaxLineLength;
// Room for a reply over every bound.
constexpr qsizetype MaxStream = 160 * 1024;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Outcomes compare field by field, so the piecewise read, the whole read and the plain read must
// agree on status, code and text alike.
struct Outcome
{
    FtpReplyReader::Status status;
    int code = 0;
    QByteArray text;

    bool operator==(const Outcome &) const = default;
};

// Feeds the pieces in turn and takes replies after each, as the client does; a failure ends the
// read and must stay.
std::vector<Outcome> readInPieces(const QByteArray &stream, const std::vector<qsizetype> &pieces)
{
    FtpReplyReader reader;
    std::vector<Outcome> outcomes;
    qsizetype pos = 0;
    // The piece sizes repeat in turn and the last piece is cut to what remains; e.g. a 10-byte
    // stream with pieces {4, 3} is fed as 4, 3 and then 3.
    for (size_t i = 0; pos < stream.size(); ++i) {
        const qsizetype size = qMin(pieces[i % pieces.size()], stream.size() - pos);
        reader.feed(QByteArrayView(stream).sliced(pos, size));
        pos += size;
        for (;;) {
            FtpReply reply;
            const FtpReplyReader::Status status = reader.next(reply);
            if (status == FtpReplyReader::Incomplete)
                break;
            outcomes.push_back({ status, reply.code, reply.text });
            if (status != FtpReplyReader::Complete) {
                // A reader that has failed must report the same status again on the next call
                // instead of recovering.
                check(reader.next(reply) == status);
                return outcomes;
            }
        }
    }
    return outcomes;
}

// A line starts a reply when it has three digits followed by nothing, a space or a hyphen; "220x"
// is malformed. The size test comes first, so digit never indexes past the end.
bool hasCode(const QByteArray &line)
{
    const auto digit = [&](int i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 3 && digit(0) && digit(1) && digit(2)
        && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// The replies the bounds allow, read plainly from the whole stream split into lines.
std::vector<Outcome> readPlainly(const QByteArray &stream)
{
    // The text after the last LF is not a line yet. Only its length matters, at the end, because a
    // line longer than MaxLine fails even before its LF arrives.
    QList<QByteArray> lines = stream.split('\n');
    QByteArray rest = lines.takeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (rest.endsWith('\r'))
        rest.chop(1);

    std::vector<Outcome> outcomes;
    const auto failed = [&](FtpReplyReader::Status status) {
        outcomes.push_back({ status });
        return outcomes;
    };
    qsizetype i = 0;
    while (i < lines.size()) {
        const QByteArray &first = lines[i++];
        if (first.size() > MaxLine)
            return failed(FtpReplyReader::LineTooLong);
        if (!hasCode(first))
            return failed(FtpReplyReader::Malformed);
        const QByteArray code = first.first(3);
        const QByteArray *last = &first;
        if (first.size() > 3 && first[3] == '-') {
            last = nullptr;
            qsizetype bytes = first.size();
            for (int count = 2; !last && i < lines.size(); ++count) {
                const QByteArray &line = lines[i++];
                if (line.size() > MaxLine)
                    return failed(FtpReplyReader::LineTooLong);
                bytes += line.size();
                if (count > FtpReplyReader::MaxLines || bytes > FtpReplyReader::MaxReplyBytes)
                    return failed(FtpReplyReader::ReplyTooLong);
                if (line.startsWith(code) && (line.size() == 3 || line[3] == ' '))
                    last = &line;
            }
            // A multiline reply still open when the lines run out is incomplete, so it adds no
            // outcome and reading stops, just as the reader returns Incomplete.
            if (!last)
                break;
        }
        // The text is what follows the code and its separator; "220" alone gives empty text.
        outcomes.push_back({ FtpReplyReader::Complete, code.toInt(), last->mid(4) });
    }
    if (rest.size() > MaxLine)
        return failed(FtpReplyReader::LineTooLong);
    return outcomes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<qsizetype> pieces(input.ConsumeIntegralInRange(1, 8));
    // Large pieces once the input runs out: a byte at a time is slow enough to rule the run.
    for (qsizetype &piece : pieces)
        piece = 2 * MaxLine - input.ConsumeIntegralInRange<qsizetype>(0, 2 * MaxLine - 1);
    // Parts repeated, so that a short input reaches the bounds.
    QByteArray stream;
    while (input.remaining_bytes() > 0 && stream.size() < MaxStream) {
        const int times = input.ConsumeIntegralInRange(1, 1100);
        const std::string part = input.ConsumeRandomLengthString(64);
        stream += QByteArray(part.data(), qsizetype(part.size())).repeated(times);
    }
    // The last appended part can overshoot MaxStream by up to 64 × 1100 bytes, hence the cut.
    stream.truncate(MaxStream);

    // The whole stream fed as one piece is the reference for both other reads. qMax keeps the
    // piece size at least 1 when the stream is empty.
    const std::vector<Outcome> whole = readInPieces(stream, { qMax<qsizetype>(stream.size(), 1) });
    check(readInPieces(stream, pieces) == whole);
    check(readPlainly(stream) == whole);
    for (const Outcome &outcome : whole) {
        if (outcome.status == FtpReplyReader::Complete) {
            // A complete reply's text is at most MaxLine − 4, because its line, with the code and
            // the separator, is at most MaxLine long.
            check(outcome.code >= 0 && outcome.code <= 999);
            check(outcome.text.size() <= MaxLine - 4 && !outcome.text.contains('\n'));
        }
    }
    return 0;
}
