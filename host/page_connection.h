// The channel between a bridge and its page: messages to the page, DOM
// events, and the backend that evaluates scripts in the page. The headless
// host writes JSON lines; the desktop host talks to WebKitGTK.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/web_view.h"
#include "plugin/script_object.h"

struct CallAnswer;
class StreamedText;

class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // Any thread; messages of one call keep their order.
  virtual void send(const ScriptObject& message) = 0;
  // One call's answer, as {"id", "resolve"} or {"id", "reject"}. The default
  // builds that message and sends it; a connection may write it out directly,
  // sparing a copy of large answer data.
  virtual void sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer);
  // A resolve whose data ends with `key`: the text of `text`. The default
  // gathers the text and sends the plain answer; a connection may write the
  // text out as it comes.
  virtual void sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                                  StreamedText& text);
  virtual void fireDomEvent(const std::string& name, const std::string& target,
                            const std::optional<std::string>& data) = 0;
  virtual std::shared_ptr<webkit::ScriptBackend> scriptBackend() = 0;
  // Bytes sent that the page has not taken in yet; any thread, never blocks.
  virtual size_t unreadBytes() const { return 0; }
};
