// Links of the app's scheme from a hostile web page or another program: the text taken from the command line or
// the hand-over, then read into a command. A link of our scheme always gets an answer (a command or its error),
// and a command always names an item.
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"
#include "fuzz/FuzzQuiet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    using Command = orvex::URLSchemeHandler::Command;
    for (const QString& candidate : {text, QStringLiteral("vantrel-orvex://") + text}) {
        const auto link = orvex::LinkDelivery::parseLink(candidate);
        if (!link)
            continue;
        if (link->scheme().compare(orvex::LinkDelivery::scheme, Qt::CaseInsensitive) != 0)
            std::abort();
        const auto command = orvex::URLSchemeHandler::parse(*link);
        if (!command)
            std::abort(); // our scheme: the handler must answer, if only with its error
        if (command->kind != Command::Kind::invalid && command->text.isEmpty())
            std::abort();
    }
    return 0;
}
