#include "platform/gtk/secret_entry_buffer.h"

#include <string.h>

#include <algorithm>

namespace {

// What the field draws for each hidden character (GTK's default invisible character).
constexpr char kBullet[] = "\u25CF";
constexpr gsize kBulletBytes = sizeof kBullet - 1;

struct QuorvelSecretBuffer {
  GtkEntryBuffer parent;
  char* secret;  // the typed text, UTF-8, zero-terminated
  gsize bytes;
  gsize capacity;
  guint chars;
  char* shown;  // as many bullets as characters
  // While the field inserts bullets in place of a typed text: that text.
  const char* typed;
  // The user shows the text (the field's reveal icon): it is handed out as typed.
  gboolean revealed;
};

struct QuorvelSecretBufferClass {
  GtkEntryBufferClass parent;
};

G_DEFINE_TYPE(QuorvelSecretBuffer, quorvel_secret_buffer, GTK_TYPE_ENTRY_BUFFER)

QuorvelSecretBuffer* self(GtkEntryBuffer* buffer) {
  return G_TYPE_CHECK_INSTANCE_CAST(buffer, quorvel_secret_buffer_get_type(), QuorvelSecretBuffer);
}

void wipe(char* memory, gsize size) {
  if (memory) explicit_bzero(memory, size);
  g_free(memory);
}

char* bullets(guint count) {
  char* text = static_cast<char*>(g_malloc(count * kBulletBytes + 1));
  for (guint i = 0; i < count; ++i) memcpy(text + i * kBulletBytes, kBullet, kBulletBytes);
  text[count * kBulletBytes] = '\0';
  return text;
}

void reshow(QuorvelSecretBuffer* buffer) {
  g_free(buffer->shown);
  buffer->shown = bullets(buffer->chars);
}

// Grows the storage without leaving a copy of the secret behind in freed memory.
void reserve(QuorvelSecretBuffer* buffer, gsize bytes) {
  if (bytes + 1 <= buffer->capacity) return;
  const gsize capacity = std::max<gsize>(64, std::max(bytes + 1, buffer->capacity * 2));
  char* grown = static_cast<char*>(g_malloc0(capacity));
  if (buffer->secret) memcpy(grown, buffer->secret, buffer->bytes + 1);
  wipe(buffer->secret, buffer->capacity);
  buffer->secret = grown;
  buffer->capacity = capacity;
}

const char* getText(GtkEntryBuffer* buffer, gsize* bytes) {
  auto* secret = self(buffer);
  if (secret->revealed) {
    if (bytes) *bytes = secret->bytes;
    return secret->secret;
  }
  if (bytes) *bytes = secret->chars * kBulletBytes;
  return secret->shown;
}

guint getLength(GtkEntryBuffer* buffer) {
  return self(buffer)->chars;
}

guint insertText(GtkEntryBuffer* buffer, guint position, const char* chars, guint count) {
  auto* secret = self(buffer);
  position = std::min(position, secret->chars);
  // What was typed, in place of the bullets the field announces (cut as the field cut those).
  const char* text = secret->typed ? secret->typed : chars;
  const gsize added = g_utf8_offset_to_pointer(text, count) - text;
  reserve(secret, secret->bytes + added);
  const gsize at = g_utf8_offset_to_pointer(secret->secret, position) - secret->secret;
  memmove(secret->secret + at + added, secret->secret + at, secret->bytes - at + 1);
  memcpy(secret->secret + at, text, added);
  secret->bytes += added;
  secret->chars += count;
  reshow(secret);
  // The field's listeners learn where and how much, not what (unless the text is shown).
  if (secret->revealed) {
    gtk_entry_buffer_emit_inserted_text(buffer, position, secret->secret + at, count);
    return count;
  }
  char* shown = bullets(count);
  gtk_entry_buffer_emit_inserted_text(buffer, position, shown, count);
  g_free(shown);
  return count;
}

// The field's "insert-text", before the field inserts: the same insertion made again with
// bullets, which is what the field's later listeners (GTK's accessibility among them) hear,
// while the buffer keeps what was typed.
void insertAsBullets(GtkEditable* field, const char* chars, int length, int* position, gpointer) {
  auto* secret = self(gtk_text_get_buffer(GTK_TEXT(field)));
  // The insertion made again, or one into a text the user chose to show.
  if (secret->typed || secret->revealed) return;
  g_signal_stop_emission_by_name(field, "insert-text");
  const gsize bytes = length < 0 ? strlen(chars) : static_cast<gsize>(length);
  if (!g_utf8_validate(chars, static_cast<gssize>(bytes), nullptr)) return;
  char* typed = g_strndup(chars, bytes);
  char* shown = bullets(static_cast<guint>(g_utf8_strlen(typed, -1)));
  secret->typed = typed;
  g_signal_emit_by_name(field, "insert-text", shown, static_cast<int>(strlen(shown)), position);
  secret->typed = nullptr;
  g_free(shown);
  wipe(typed, bytes + 1);
}

guint deleteText(GtkEntryBuffer* buffer, guint position, guint count) {
  auto* secret = self(buffer);
  position = std::min(position, secret->chars);
  count = std::min(count, secret->chars - position);
  // As GTK's own buffer: the characters go in the signal's default handler, after the field's
  // handlers have seen them still there.
  if (count > 0) gtk_entry_buffer_emit_deleted_text(buffer, position, count);
  return count;
}

void deletedText(GtkEntryBuffer* buffer, guint position, guint count) {
  auto* secret = self(buffer);
  position = std::min(position, secret->chars);
  count = std::min(count, secret->chars - position);
  char* start = g_utf8_offset_to_pointer(secret->secret, position);
  char* end = g_utf8_offset_to_pointer(start, count);
  const gsize removed = end - start;
  memmove(start, end, secret->bytes - (end - secret->secret) + 1);
  secret->bytes -= removed;
  explicit_bzero(secret->secret + secret->bytes + 1, removed);
  secret->chars -= count;
  reshow(secret);
  g_object_notify(G_OBJECT(buffer), "text");
  g_object_notify(G_OBJECT(buffer), "length");
}

void finalize(GObject* object) {
  auto* secret = self(GTK_ENTRY_BUFFER(object));
  wipe(secret->secret, secret->capacity);
  g_free(secret->shown);
  G_OBJECT_CLASS(quorvel_secret_buffer_parent_class)->finalize(object);
}

void quorvel_secret_buffer_class_init(QuorvelSecretBufferClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
  buffer->get_text = getText;
  buffer->get_length = getLength;
  buffer->insert_text = insertText;
  buffer->delete_text = deleteText;
  buffer->deleted_text = deletedText;
}

void quorvel_secret_buffer_init(QuorvelSecretBuffer* buffer) {
  buffer->secret = nullptr;
  buffer->bytes = 0;
  buffer->capacity = 0;
  buffer->chars = 0;
  buffer->typed = nullptr;
  buffer->revealed = FALSE;
  reserve(buffer, 0);
  buffer->shown = bullets(0);
}

// The field's reveal icon shows or hides the text: the buffer hands out the typed text only
// while it is shown. GTK lays the text out again after telling of the change.
void followVisibility(GtkText* field, GParamSpec*, gpointer) {
  self(gtk_text_get_buffer(field))->revealed = gtk_text_get_visibility(field);
}

}  // namespace

namespace quorvel::platform {

void keepTypedSecretOffTheBus(GtkWidget* field) {
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(field));
  g_return_if_fail(GTK_IS_TEXT(text));
  GtkEntryBuffer* buffer =
      GTK_ENTRY_BUFFER(g_object_new(quorvel_secret_buffer_get_type(), nullptr));
  gtk_text_set_buffer(GTK_TEXT(text), buffer);
  g_object_unref(buffer);
  followVisibility(GTK_TEXT(text), nullptr, nullptr);
  g_signal_connect(text, "notify::visibility", G_CALLBACK(followVisibility), nullptr);
  // Before the field's own handler, which inserts; GTK's accessibility listens after it and
  // would send the inserted characters as typed.
  g_signal_connect(text, "insert-text", G_CALLBACK(insertAsBullets), nullptr);
}

std::string typedSecret(GtkWidget* field) {
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(field));
  GtkEntryBuffer* buffer = gtk_text_get_buffer(GTK_TEXT(text));
  if (!G_TYPE_CHECK_INSTANCE_TYPE(buffer, quorvel_secret_buffer_get_type())) return {};
  auto* secret = self(buffer);
  return std::string(secret->secret, secret->bytes);
}

}  // namespace quorvel::platform
