// The tabs of the right-hand panel; the window switches them from its flows.
#pragma once

namespace orvex {

enum class InspectorTab { devices, bookmarks, routes };

} // namespace orvex
