// DTX header layout, stream reading, fragment reassembly and the reader's limits.
#include "Orvex/DeviceServices/DTXMessage.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace orvex;

namespace {

DTXMessage message(quint32 id, QByteArray payload, quint16 index = 0, quint16 count = 1)
{
    DTXMessage m;
    m.identifier = id;
    m.fragmentIndex = index;
    m.fragmentCount = count;
    m.payloadLength = quint32(payload.size());
    m.payload = std::move(payload);
    return m;
}

struct Collector {
    DTXMessageReader reader;
    QList<DTXMessage> messages;
    QList<DTXMessageReader::Event> events;
    void feed(const QByteArray& bytes)
    {
        reader.append(bytes, [this](DTXMessage m) { messages.append(std::move(m)); },
                      [this](DTXMessageReader::Event e) { events.append(e); });
    }
};

} // namespace

TEST(DTXMessage, HeaderLayoutAndParse)
{
    DTXMessage m = message(3, QByteArray(100, 'p'));
    m.expectsReply = 1;
    const QByteArray wire = m.serialize();
    EXPECT_EQ(wire.left(32).toHex(' '), "79 5b 3d 1f 20 00 00 00 00 00 01 00 64 00 00 00 03 00 00 00 00 00 00 00 00 00 "
                                        "00 00 01 00 00 00");
    EXPECT_EQ(DTXMessage::parse(wire), m);
    EXPECT_FALSE(DTXMessage::parse(wire.left(31)));
    QByteArray badMagic = wire;
    badMagic[0] = 0;
    EXPECT_FALSE(DTXMessage::parse(badMagic));
    QByteArray shortHeader = wire;
    shortHeader[4] = 31;
    EXPECT_FALSE(DTXMessage::parse(shortHeader));
}

TEST(DTXMessageReader, CutsMessagesAcrossAndWithinAppends)
{
    Collector c;
    const QByteArray empty = message(1, {}).serialize();
    c.feed(empty.left(31));
    EXPECT_TRUE(c.messages.isEmpty());
    c.feed(empty.right(1));
    ASSERT_EQ(c.messages.size(), 1);
    EXPECT_TRUE(c.messages[0].payload.isEmpty());

    const QByteArray a = message(2, "aaaa").serialize();
    const QByteArray b = message(3, "bbbbbb").serialize();
    c.feed(a + b.left(10));
    ASSERT_EQ(c.messages.size(), 2);
    c.feed(b.mid(10));
    ASSERT_EQ(c.messages.size(), 3);
    EXPECT_EQ(c.messages[1].identifier, 2u);
    EXPECT_EQ(c.messages[2].payload, "bbbbbb");
    EXPECT_EQ(c.reader.bufferedBytes(), 0);

    // Header length 40: bytes 32..39 are skipped.
    QByteArray longHeader = message(4, "WXYZ").serialize();
    longHeader[4] = 40;
    longHeader.insert(32, QByteArray(8, '#'));
    c.feed(longHeader);
    ASSERT_EQ(c.messages.size(), 4);
    EXPECT_EQ(c.messages[3].payload, "WXYZ");
}

TEST(DTXMessageReader, InvalidHeaderDiscardsEverythingBuffered)
{
    Collector c;
    QByteArray garbage = message(1, "x").serialize();
    garbage[0] = 'Z';
    c.feed(garbage + message(2, "y").serialize());
    EXPECT_TRUE(c.messages.isEmpty());
    EXPECT_EQ(c.events, QList<DTXMessageReader::Event>{DTXMessageReader::Event::invalidHeader});
    c.feed(message(3, "z").serialize());
    ASSERT_EQ(c.messages.size(), 1);
    EXPECT_EQ(c.messages[0].identifier, 3u);
}

TEST(DTXMessageReader, ReassemblesFragments)
{
    struct Case {
        const char* name;
        QList<QPair<quint16, QByteArray>> fragments; // index, payload; count is 3 for all
        std::optional<QByteArray> joined;
    } cases[] = {
        {"in order", {{0, "head"}, {1, "AB"}, {2, "CD"}}, QByteArray("ABCD")},
        {"out of range index counts but is not joined", {{0, "h"}, {1, "AB"}, {5, "ZZ"}}, QByteArray("AB")},
        {"later fragment before the first is dropped", {{1, "AB"}, {0, "h"}, {2, "CD"}}, std::nullopt},
        {"a second first fragment restarts", {{0, "h"}, {1, "AB"}, {0, "h"}, {1, "EF"}, {2, "GH"}}, QByteArray("EFGH")},
    };
    for (const auto& tc : cases) {
        Collector c;
        for (const auto& [index, payload] : tc.fragments) {
            DTXMessage m = message(9, payload, index, 3);
            m.conversationIndex = 1;
            m.channelCode = 5;
            m.expectsReply = 1;
            c.feed(m.serialize());
        }
        if (!tc.joined) {
            EXPECT_TRUE(c.messages.isEmpty()) << tc.name;
            continue;
        }
        ASSERT_EQ(c.messages.size(), 1) << tc.name;
        const DTXMessage& m = c.messages[0];
        EXPECT_EQ(m.payload, *tc.joined) << tc.name;
        EXPECT_EQ(m.payloadLength, quint32(tc.joined->size()));
        EXPECT_EQ(m.fragmentCount, 1);
        EXPECT_EQ(m.identifier, 9u);
        EXPECT_EQ(m.conversationIndex, 1u);
        EXPECT_EQ(m.channelCode, 5u);
        EXPECT_EQ(m.expectsReply, 1u);
        EXPECT_EQ(c.reader.openFragmentSets(), 0);
    }
}

TEST(DTXMessageReader, RefusesOversizedMessagesAndFragmentFloods)
{
    Collector c;
    c.reader = DTXMessageReader(1024);
    DTXMessage huge = message(1, {});
    huge.payloadLength = 0xFFFFFFFF; // only the header arrives: must not wait for 4 GiB
    c.feed(huge.serialize());
    EXPECT_EQ(c.events, QList<DTXMessageReader::Event>{DTXMessageReader::Event::oversizedMessage});
    EXPECT_EQ(c.reader.bufferedBytes(), 0);

    c.events.clear();
    c.feed(message(2, {}, 0, 100).serialize());
    for (quint16 i = 1; i < 10; ++i)
        c.feed(message(2, QByteArray(200, 'f'), i, 100).serialize());
    EXPECT_TRUE(c.events.contains(DTXMessageReader::Event::oversizedMessage));
    EXPECT_EQ(c.reader.openFragmentSets(), 0);

    for (quint32 id = 100; id < 100 + DTXMessageReader::maxOpenFragmentSets + 5; ++id)
        c.feed(message(id, {}, 0, 2).serialize());
    EXPECT_EQ(c.reader.openFragmentSets(), DTXMessageReader::maxOpenFragmentSets);
}

TEST(DTXMessageReader, ManySmallMessagesInOneChunk)
{
    QByteArray chunk;
    for (quint32 i = 0; i < 10000; ++i)
        chunk += message(i, "p").serialize();
    Collector c;
    c.feed(chunk);
    ASSERT_EQ(c.messages.size(), 10000);
    EXPECT_EQ(c.messages.last().identifier, 9999u);
}
