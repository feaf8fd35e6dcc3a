// Why a GPX file could not become a route; each text has the problem on its first line and the remedy on
// its second.
#pragma once

#include "Orvex/Platform/OrvexError.h"

namespace orvex {

class GPXImportError : public OrvexError {
public:
    enum class Case { invalidXML, missingRoute, noWaypoints };

    static GPXImportError invalidXML(QString detail) { return GPXImportError(Case::invalidXML, std::move(detail)); }
    static GPXImportError missingRoute() { return GPXImportError(Case::missingRoute, {}); }
    static GPXImportError noWaypoints() { return GPXImportError(Case::noWaypoints, {}); }

    Case errorCase() const { return m_case; }
    QString detail() const { return m_detail; }   // the XML parser's description, for invalidXML
    QString userMessage() const override;

private:
    GPXImportError(Case errorCase, QString detail) : m_case(errorCase), m_detail(std::move(detail)) {}
    Case m_case;
    QString m_detail;
};

} // namespace orvex
