// TXT records as a hostile neighbour announces them: the record data (length-prefixed strings, as on the wire)
// split into items, read into key/value pairs, and into the entries the pairing browsers look names up in.
#include "Orvex/Pairing/DNSSDCLIBrowser.h"
#include "Orvex/Platform/Bonjour.h"
#include "fuzz/FuzzQuiet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QByteArray> items;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        items.append(QByteArray(reinterpret_cast<const char*>(data + at + 1), qsizetype(length)));
        at += 1 + length;
    }
    const QList<orvex::BonjourTxtItem> parsed = orvex::parseBonjourTxtItems(items);
    qsizetype nonEmpty = 0;
    for (const QByteArray& item : items)
        nonEmpty += item.isEmpty() ? 0 : 1;
    if (parsed.size() != nonEmpty)
        std::abort();
    for (const auto& item : parsed) {
        if (!item.hasValue && !item.value.isEmpty())
            std::abort();
    }
    const QMap<QString, QString> entries = orvex::DNSSDCLIBrowser::txtEntries(items);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key().isEmpty() || it.value().isEmpty())
            std::abort();
    }
    return 0;
}
