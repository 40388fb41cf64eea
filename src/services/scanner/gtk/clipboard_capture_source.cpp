/*
 * Offers what the desktop clipboard holds as a capture source: offeredTypes lists the MIME types
 * on offer, and read fetches one of them, capped in size. read first waits for GTK's asynchronous
 * clipboard read to hand back a stream, on the main loop. Only then does it pass the blocking
 * reads to a worker through readBounded. A failure at either stage gives nullopt, with no reason
 * attached.
 */
#include "services/scanner/gtk/clipboard_capture_source.h"

#include <gdk/gdk.h>
#include <giomm/inputstream.h>

#include "core/async/callback_awaiter.h"
#include "core/worker.h"

namespace quorvel::services::scanner {

namespace {

using Stream = Glib::RefPtr<Gio::InputStream>;

// Reads at most `limit` + 1 bytes: enough to tell that the content is too large.
std::optional<std::string> readBounded(const Stream& stream, std::size_t limit) {
  std::string data;
  std::size_t filled = 0;
  GError* error = nullptr;
  while (filled <= limit) {
    // Chunks of at most 64 KiB, never past limit + 1. With limit 100000, the reads ask for 65536
    // and then 34465 bytes. Filling 100001 ends the loop, and the caller sees one byte too many.
    const std::size_t chunk = std::min<std::size_t>(1 << 16, limit + 1 - filled);
    data.resize(filled + chunk);
    const gssize got =
        g_input_stream_read(stream->gobj(), data.data() + filled, chunk, nullptr, &error);
    // A read error discards whatever was read so far: the stream is closed and the caller gets
    // nullopt, not a partial document.
    if (got < 0) {
      g_clear_error(&error);
      g_input_stream_close(stream->gobj(), nullptr, nullptr);
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  // The stream is closed on every path out, after the limit is passed as well as at its end.
  g_input_stream_close(stream->gobj(), nullptr, nullptr);
  return data;
}

}  // namespace

ClipboardCaptureSource::ClipboardCaptureSource(Glib::RefPtr<Gdk::Clipboard> clipboard)
    : clipboard_(std::move(clipboard)) {}

std::vector<std::string> ClipboardCaptureSource::offeredTypes() const {
  std::vector<std::string> types;
  auto formats = clipboard_->get_formats();
  // No formats yet gives an empty list.
  if (!formats) return types;
  for (const auto& type : formats->get_mime_types()) types.push_back(type);
  return types;
}

core::Task<std::optional<std::string>> ClipboardCaptureSource::read(std::string type,
                                                                    std::size_t limit) {
  // A copy of the reference, so the callbacks keep the clipboard object alive while the read is
  // pending.
  auto clipboard = clipboard_;
  auto opening =
      core::completionOf<Stream>(Stream{}, [clipboard, type](core::OnceCallback<Stream> done) {
        clipboard->read_async({type}, G_PRIORITY_DEFAULT,
                              [clipboard, done](Glib::RefPtr<Gio::AsyncResult>& result) {
                                Glib::ustring chosen;
                                try {
                                  done(clipboard->read_finish(result, chosen));
                                } catch (const Glib::Error&) {
                                  // A refused type or failed read reaches the coroutine as an
                                  // empty stream.
                                  done(Stream{});
                                }
                              });
      });
  auto stream = co_await opening;
  // An empty stream means the clipboard could not give this type.
  if (!stream) co_return std::nullopt;
  // The data may come from another program: the wait for it happens off the main thread.
  auto reading = [stream, limit] { return readBounded(stream, limit); };
  co_return co_await core::onWorker(std::move(reading));
}

}  // namespace quorvel::services::scanner
