// Why a GPX file could not become a route; each text has the problem on its first line and the remedy on
// its second.
#pragma once

#include "Orvex/Platform/OrvexError.h"

namespace orvex {

class GPXImportError : public OrvexError {
public:
    enum class Case { invalidXML, missingRoute, noWaypoints, tooLarge, nestedTooDeep };

    static GPXImportError invalidXML(QString detail) { return GPXImportError(Case::invalidXML, std::move(detail)); }
    static GPXImportError missingRoute() { return GPXImportError(Case::missingRoute, {}); }
    static GPXImportError noWaypoints() { return GPXImportError(Case::noWaypoints, {}); }
    // A file over the import cap: said as such, not as broken XML. `limitText` is the cap as shown ("32 MB").
    static GPXImportError tooLarge(QString limitText) { return GPXImportError(Case::tooLarge, std::move(limitText)); }
    // Well-formed, but nested past what the reader follows: not told as broken XML. `detail` is the limit and the
    // place ("32 層，第 3 行，第 120 欄").
    static GPXImportError nestedTooDeep(QString detail) { return GPXImportError(Case::nestedTooDeep, std::move(detail)); }

    Case errorCase() const { return m_case; }
    QString detail() const { return m_detail; }   // the XML parser's description, for invalidXML
    QString userMessage() const override;

private:
    GPXImportError(Case errorCase, QString detail) : m_case(errorCase), m_detail(std::move(detail)) {}
    Case m_case;
    QString m_detail;
};

} // namespace orvex
