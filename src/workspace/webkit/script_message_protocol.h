#pragma once

// What the web-process extension and the UI process agree on for script messages. Plain
// constants: the extension's header cannot be included together with webkit/webkit.h.

namespace quorvel::workspace::script_message_protocol {

// The user message a page's postMessage becomes, sent from the page to its own view.
inline constexpr const char* messageName = "quorvel.script-message";
// (handler name, the frame is the main frame, the frame's URL or none, body as JSON text).
inline constexpr const char* messageFormat = "(sbmss)";
// The extension's initialisation data: the handler names it exposes in every frame.
inline constexpr const char* initializationFormat = "as";

}  // namespace quorvel::workspace::script_message_protocol
