/*
 * Splits a block of log bytes into lines, numbers their texts and deals the pairing lines out to
 * parts. The numbers hold only within the block: WinGateImport::number maps them to the file's, in
 * file order, before pairPart uses them. A bad line that is not passed over ends the block early,
 * with the texts met so far still handed on.
 */
#include "import/wingate/WinGateBlock.h"

#include "common/FlatMap.h"
#include "common/TextNumbers.h"
#include "import/BlockTexts.h"
#include "import/Cp1251.h"
#include "import/formats/LogFormat.h"
#include "import/formats/WinGateLog.h"

#include <xxhash.h>

void parseWinGateBlock(FeedBlock& b, int partCount, const ImportOptions& options)
{
    thread_local BlockTexts logins;
    thread_local BlockTexts days;
    thread_local BlockTexts hosts;
    thread_local std::vector<std::uint64_t> loginHash;
    thread_local WinGateLog parser;
    WinGateBlock& x = wingateOf(b);
    // These outlive the call on their thread, so the last block's numbers must go first.
    logins.clear();
    days.clear();
    hosts.clear();
    loginHash.clear();
    b.lengths.clear();
    x.sent = {};
    x.received = {};
    x.parts.resize(static_cast<std::size_t>(partCount));
    for (auto& part : x.parts)
        part.clear();
    x.loginIds.clear();
    x.dayIds.clear();
    x.hostIds.clear();
    x.bad.clear();
    const auto done = [&] {
        x.logins = logins.texts();
        x.days = days.texts();
        x.hosts = hosts.texts();
    };
    const char* d = b.data.data();
    const std::size_t size = b.size;
    const auto parts = static_cast<std::uint64_t>(partCount);
    bool isNew = false;
    LogRecord r;
    QString what;
    for (std::size_t pos = 0; pos < size;) {
        const std::string_view line = LogFormat::nextLine(d, size, pos);
        const LineResult result = parser.parse(line, r, what);
        if (result == LineResult::Bad &&
            keepBadLine(x.bad, static_cast<std::uint32_t>(b.lengths.size() + 1), line, what, options)) {
            b.lengths.push_back(static_cast<std::uint32_t>(line.size()));
            continue;
        }
        if (result == LineResult::Bad || result == LineResult::Refused) {
            b.end = FeedBlock::End::Bad;
            b.what = what;
            return done();
        }
        b.lengths.push_back(static_cast<std::uint32_t>(line.size()));
        if (result != LineResult::Record)
            continue;
        PairLine p{};
        p.line = static_cast<std::uint32_t>(b.lengths.size());
        p.login = logins.id(r.login, isNew);
        if (isNew) {
            // The part follows the user as the file knows it: logins alike but for case are one user.
            const QString name = Cp1251::decode(LogFormat::visibleText(r.login)).toUpper();
            // Pushed only for a new login, so loginHash stays indexed by the block's login number.
            loginHash.push_back(XXH3_64bits(name.constData(), static_cast<std::size_t>(name.size()) * sizeof(QChar)));
        }
        if (r.part == LogRecord::Session::Traffic) {
            x.sent.add(r.sent);
            x.received.add(r.received);
            p.send = r.sent;
            p.recv = r.received;
            p.host = TextNumbers::kNone;
        } else if (r.part == LogRecord::Session::Request) {
            p.host = hosts.id(r.site, isNew);
        } else {
            // Other records still number their login, so their user reaches the file's list.
            continue;
        }
        if (parts == 0)
            continue;
        p.session = r.session;
        p.day = days.id(r.dayText, isNew);
        // Hashes the texts, not their numbers, which differ between blocks: a user's day must
        // reach the same SessionJoin from every block. With 4 parts, an upper half of 10 gives
        // part 2.
        const std::uint64_t h = mixHash(loginHash[p.login] ^ (days.hash(p.day) * 0x9E3779B97F4A7C15ULL));
        x.parts[static_cast<std::size_t>((h >> 32) % parts)].push_back(p);
    }
    done();
}
