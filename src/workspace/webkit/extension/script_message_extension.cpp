// Runs inside every web process of the application. It gives each frame a read-only
// window.webkit.messageHandlers.<name>.postMessage for the names the application exposes, and
// sends every message to the frame's own view together with facts the page cannot forge: whether
// the frame is the main frame and the frame's URL. It decides nothing: the view's owner does.

#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <string>
#include <vector>

#include "workspace/webkit/script_message_protocol.h"

namespace {

namespace protocol = quorvel::workspace::script_message_protocol;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// The frame a postMessage function belongs to. Held weakly: the function may outlive the frame.
struct FrameBinding {
  FrameBinding(WebKitWebPage* page, WebKitFrame* frame) {
    g_weak_ref_init(&this->page, page);
    g_weak_ref_init(&this->frame, frame);
  }
  ~FrameBinding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
  FrameBinding(const FrameBinding&) = delete;
  FrameBinding& operator=(const FrameBinding&) = delete;

  GWeakRef page;
  GWeakRef frame;
};

// The page's promise, waiting for the view's reply.
struct PendingReply {
  Owned<JSCValue> resolve;
  Owned<JSCValue> reject;
};

struct ExtensionState {
  // The installer script, built once from the exposed names.
  std::string installer;
};

void call(JSCValue* function, const char* text) {
  Owned<JSCValue> result(text != nullptr
                             ? jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE)
                             : jsc_value_function_call(function, G_TYPE_NONE));
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  Owned<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (reply) {
    call(pending->resolve.get(), nullptr);
    return;
  }
  call(pending->reject.get(), "The message was not delivered");
  g_clear_error(&error);
}

// send(name, body, resolve, reject), called by the frame's postMessage with its own name.
JSCValue* sendMessage(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  if (arguments->len != 4) return jsc_value_new_undefined(context);
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(arguments, 2));
  auto* reject = static_cast<JSCValue*>(g_ptr_array_index(arguments, 3));

  Owned<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page)));
  Owned<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
  if (!page || !frame) {
    call(reject, "The frame is gone");
    return jsc_value_new_undefined(context);
  }

  // JSON rules: a Date becomes its text, undefined members go; a function or a cycle cannot.
  std::unique_ptr<char, Free> json(jsc_value_is_undefined(body) ? g_strdup("null")
                                                                : jsc_value_to_json(body, 0));
  if (!json) {
    jsc_context_clear_exception(context);
    call(reject, "The message cannot be converted to JSON");
    return jsc_value_new_undefined(context);
  }

  std::unique_ptr<char, Free> handler(jsc_value_to_string(name));
  GVariant* parameters =
      g_variant_new(protocol::messageFormat, handler.get(),
                    static_cast<gboolean>(webkit_frame_is_main_frame(frame.get())),
                    webkit_frame_get_uri(frame.get()), json.get());
  auto pending = std::make_unique<PendingReply>();
  pending->resolve.reset(JSC_VALUE(g_object_ref(resolve)));
  pending->reject.reset(JSC_VALUE(g_object_ref(reject)));
  webkit_web_page_send_message_to_view(page.get(),
                                       webkit_user_message_new(protocol::messageName, parameters),
                                       nullptr, onReply, pending.release());
  return jsc_value_new_undefined(context);
}

void destroyBinding(gpointer data) {
  std::unique_ptr<FrameBinding> owned(static_cast<FrameBinding*>(data));
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer data) {
  const auto* state = static_cast<const ExtensionState*>(data);
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;

  auto binding = std::make_unique<FrameBinding>(page, frame);
  Owned<JSCValue> send(jsc_value_new_function_variadic(context.get(), nullptr,
                                                       G_CALLBACK(sendMessage), binding.release(),
                                                       destroyBinding, JSC_TYPE_VALUE));
  // Nothing of the page has run in this global object yet, so the installer sees the
  // built-ins as they are and the page cannot replace what it captures.
  Owned<JSCValue> installer(jsc_context_evaluate(context.get(), state->installer.c_str(), -1));
  if (installer && jsc_value_is_function(installer.get())) {
    Owned<JSCValue> done(
        jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(context.get());
}

bool isPlainName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!g_ascii_isalnum(*c) && *c != '_') return false;
  }
  return true;
}

std::string installerFor(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) {
    if (!list.empty()) list += ",";
    list += "'" + name + "'";
  }
  // postMessage(body) returns a promise that the view's reply settles. The objects are frozen
  // and the properties read-only and non-configurable, so the page can neither replace a
  // handler nor wrap it.
  return "(function (send) {\n"
         "  'use strict';\n"
         "  var P = Promise, freeze = Object.freeze, define = Object.defineProperty,\n"
         "    create = Object.create, TE = TypeError, names = [" +
         list +
         "];\n"
         "  var handlers = create(null);\n"
         "  for (var i = 0; i < names.length; i++) {\n"
         "    handlers[names[i]] = (function (name) {\n"
         "      return freeze({ postMessage: function postMessage(body) {\n"
         "        return new P(function (resolve, reject) {\n"
         "          send(name, body, resolve, function (text) { reject(new TE(text)); });\n"
         "        });\n"
         "      } });\n"
         "    })(names[i]);\n"
         "  }\n"
         "  var fixed = function (value) {\n"
         "    return { value: value, writable: false, configurable: false, enumerable: true };\n"
         "  };\n"
         "  var own = window.webkit;\n"
         "  if (own && typeof own === 'object' && own.messageHandlers) {\n"
         "    for (var j = 0; j < names.length; j++) {\n"
         "      define(own.messageHandlers, names[j], fixed(handlers[names[j]]));\n"
         "    }\n"
         "  } else {\n"
         "    define(window, 'webkit', fixed(freeze({ messageHandlers: freeze(handlers) })));\n"
         "  }\n"
         "})";
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension*, const GVariant* userData) {
  std::vector<std::string> names;
  auto* data = const_cast<GVariant*>(userData);
  if (data != nullptr &&
      g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::initializationFormat))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, data);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
      if (isPlainName(name)) names.emplace_back(name);
    }
  }
  if (names.empty()) return;

  // Lives as long as the web process.
  static ExtensionState state;
  state.installer = installerFor(names);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), &state);
}
