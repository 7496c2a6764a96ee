// The drag content of message rows, its text given once the model has read it.
#include "app/window/message_list/dragged_rows.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"

namespace kestovar {

// Named, not anonymous: the window library is built in unity batches.
namespace later_text {

// A write of the text to a reader's stream: asked for before the text was known, it waits.
struct TextWrite {
  GOutputStream* stream;
  std::string bytes;
};

struct TextState {
  std::optional<std::string> text;
  bool failed = false;
  std::vector<GTask*> waiting;
};

}  // namespace later_text

// A content provider of plain text known later. Reads of its value before then are refused as
// unsupported, so that a drop falls back to reading the text through its stream, which waits.
struct KestovarLaterText {
  GdkContentProvider parent_instance;
  later_text::TextState* state;
};

struct KestovarLaterTextClass {
  GdkContentProviderClass parent_class;
};

G_DEFINE_TYPE(KestovarLaterText, kestovar_later_text, GDK_TYPE_CONTENT_PROVIDER)

namespace later_text {

KestovarLaterText* laterText(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, kestovar_later_text_get_type(), KestovarLaterText);
}

void startWrite(GTask* task, const std::string& text) {
  auto* write = static_cast<TextWrite*>(g_task_get_task_data(task));
  write->bytes = text;
  g_output_stream_write_all_async(
      write->stream, write->bytes.data(), write->bytes.size(), g_task_get_priority(task), g_task_get_cancellable(task),
      [](GObject* stream, GAsyncResult* result, gpointer data) {
        auto* task = static_cast<GTask*>(data);
        GError* error = nullptr;
        if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error))
          g_task_return_boolean(task, TRUE);
        else
          g_task_return_error(task, error);
        g_object_unref(task);
      },
      task);
}

void failWrite(GTask* task) {
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The dragged messages could not be read");
  g_object_unref(task);
}

GdkContentFormats* refFormats(GdkContentProvider*) {
  GdkContentFormatsBuilder* builder = gdk_content_formats_builder_new();
  gdk_content_formats_builder_add_gtype(builder, G_TYPE_STRING);
  gdk_content_formats_builder_add_mime_type(builder, "text/plain;charset=utf-8");
  return gdk_content_formats_builder_free_to_formats(builder);
}

gboolean getValue(GdkContentProvider* provider, GValue* value, GError** error) {
  const TextState& state = *laterText(provider)->state;
  if (state.text && G_VALUE_HOLDS_STRING(value)) {
    g_value_set_string(value, state.text->c_str());
    return TRUE;
  }
  return GDK_CONTENT_PROVIDER_CLASS(kestovar_later_text_parent_class)->get_value(provider, value, error);
}

void writeMimeTypeAsync(GdkContentProvider* provider, const char* mimeType, GOutputStream* stream, int priority,
                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(provider, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (!g_str_has_prefix(mimeType, "text/plain")) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Cannot provide contents as “%s”", mimeType);
    g_object_unref(task);
    return;
  }
  g_task_set_task_data(task, new TextWrite{G_OUTPUT_STREAM(g_object_ref(stream)), {}}, [](gpointer write) {
    auto* held = static_cast<TextWrite*>(write);
    g_object_unref(held->stream);
    delete held;
  });
  TextState& state = *laterText(provider)->state;
  // The text is ASCII (a prefix and digits): the same bytes in any character set asked for.
  if (state.text)
    startWrite(task, *state.text);
  else if (state.failed)
    failWrite(task);
  else
    state.waiting.push_back(task);
}

gboolean writeMimeTypeFinish(GdkContentProvider*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

/// Holds the provider until the text is given; gone without giving it, the reads still waiting fail.
class LaterText {
 public:
  LaterText() : provider_(laterText(g_object_new(kestovar_later_text_get_type(), nullptr))) {}
  ~LaterText() {
    if (!given_) settle(std::nullopt);
    g_object_unref(provider_);
  }
  LaterText(const LaterText&) = delete;
  LaterText& operator=(const LaterText&) = delete;

  Glib::RefPtr<Gdk::ContentProvider> content() const { return Glib::wrap(GDK_CONTENT_PROVIDER(provider_), true); }
  void give(std::string text) {
    given_ = true;
    settle(std::move(text));
  }

 private:
  void settle(std::optional<std::string> text) {
    TextState& state = *provider_->state;
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    state.text = std::move(text);
    state.failed = !state.text;
    for (GTask* task : waiting) {
      if (state.text)
        startWrite(task, *state.text);
      else
        failWrite(task);
    }
  }

  KestovarLaterText* provider_;
  bool given_ = false;
};

}  // namespace later_text

static void kestovar_later_text_init(KestovarLaterText* self) { self->state = new later_text::TextState; }

static void kestovar_later_text_finalize(GObject* object) {
  // A waiting write holds the provider (its task's source), so none is left here.
  delete later_text::laterText(object)->state;
  G_OBJECT_CLASS(kestovar_later_text_parent_class)->finalize(object);
}

static void kestovar_later_text_class_init(KestovarLaterTextClass* type) {
  G_OBJECT_CLASS(type)->finalize = kestovar_later_text_finalize;
  auto* provider = GDK_CONTENT_PROVIDER_CLASS(type);
  provider->ref_formats = later_text::refFormats;
  provider->get_value = later_text::getValue;
  provider->write_mime_type_async = later_text::writeMimeTypeAsync;
  provider->write_mime_type_finish = later_text::writeMimeTypeFinish;
}

bool draggedRowsBeingRead(GdkDrop* drop) {
  GdkDrag* drag = drop ? gdk_drop_get_drag(drop) : nullptr;
  GdkContentProvider* content = drag ? gdk_drag_get_content(drag) : nullptr;
  if (!content || !G_TYPE_CHECK_INSTANCE_TYPE(content, kestovar_later_text_get_type())) return false;
  const auto& state = *later_text::laterText(content)->state;
  return !state.text && !state.failed;
}

Glib::RefPtr<Gdk::ContentProvider> draggedRowsContent(AppModel& model, std::shared_ptr<MailboxOps> mailboxes,
                                                      std::int64_t clicked) {
  auto messages = model.messageOps;
  if (!messages || !mailboxes) return {};
  auto later = std::make_shared<later_text::LaterText>();
  auto content = later->content();
  // The rows are taken now, as the drag begins; their locations are read off the main thread.
  model.spawn([mailboxes, later, rows = messages->selectedKeys(clicked)]() mutable -> asio::awaitable<void> {
    later->give(co_await mailboxes->dragPayload(std::move(rows)));
  });
  return content;
}

}  // namespace kestovar
