#include "plugins/filesystem/filesystem_operation_executor.h"

#include <cmath>
#include <limits>

#include "plugin/base64.h"
#include "plugins/filesystem/base64_file_reader.h"
#include "plugins/filesystem/directory_entries.h"

namespace {

// Merges the call operators of the lambdas so std::visit can choose by payload type. A new
// alternative in Storage without a lambda in execute stops the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The flag is cleared before resolving, because an earlier chunk may have left it set and this
// answer has to be the last. Without data the call resolves with no value, which differs from an
// empty object.
void succeed(const PluginCallRef& call, std::optional<ScriptObject> data = std::nullopt) {
  call->setKeepAlive(false);
  if (data)
    call->resolve(std::move(*data));
  else
    call->resolve();
}

// Leaves keep-alive as it finds it, so a caller that has set it must clear it first.
void fail(const PluginCallRef& call, const FilesystemError& error) { call->reject(error.message(), error.code()); }

void fail(const PluginCallRef& call, const YRLFILEFailure& failure, const FilesystemOperation& operation) {
  fail(call, FilesystemError::fromLibrary(failure, operation.method(), operation.path()));
}

// Bytes become base64 and text is moved out unchanged. The cast only lifts the accessor's const,
// so that a long text is moved rather than copied. A value that is not bytes must hold a string,
// as the pointer is used unchecked.
std::string contentText(YRLFILEEncodingValueMapper&& value) {
  if (const auto* bytes = value.asByteBuffer()) return base64Encode(bytes->value.data(), bytes->value.size());
  return std::move(const_cast<YRLFILEEncodingValueMapper::String*>(value.asString())->value);
}

ScriptObject uriObject(const foundation::URL& url) { return ScriptObject{{"uri", url.absoluteString()}}; }

}  // namespace

std::optional<int64_t> adjustedChunkSize(int64_t size, const YRLFILEEncoding& encoding) {
  if (!encoding.isByteBuffer()) return size;
  // The remainder takes the sign of size: 256 gives 255, and -5 gives -3. An exact multiple such
  // as 300 stays put here and still gains a whole group below.
  int64_t whole = size - size % 3;
  // Tested before adding, since signed overflow is undefined.
  if (whole > std::numeric_limits<int64_t>::max() - 3) return std::nullopt;
  return whole + 3;
}

uint64_t entryTimestamp(double milliseconds) {
  if (!std::isfinite(milliseconds)) return 0;
  // The range test has to follow rounding and precede the cast, because converting a double
  // outside the unsigned range is undefined. A value of -0.4 rounds to negative zero, passes the
  // test and becomes 0.
  double rounded = std::round(milliseconds);
  // 2^64 is the first double past the unsigned range.
  if (rounded < 0 || rounded >= 18446744073709551616.0) return 0;
  return static_cast<uint64_t>(rounded);
}

ScriptObject entryObject(const foundation::URL& url, const YRLFILEItemAttributeModel& attributes) {
  return entryObject(url.lastPathComponent(), url.absoluteString(), attributes);
}

ScriptObject entryObject(std::string name, std::string uri, const YRLFILEItemAttributeModel& attributes) {
  // Built in key order in one go: a listing makes thousands of these.
  ScriptObject entry = ScriptObject::object();
  // Appending directly to the underlying sequence does no key lookup, so the names below must stay
  // distinct and in output order.
  auto& fields = entry.get_ref<ScriptObject::object_t&>();
  fields.reserve(6);
  fields.emplace_back("name", std::move(name));
  fields.emplace_back("type", attributes.type == YRLFILEItemType::file ? "file" : "directory");
  fields.emplace_back("size", attributes.size);
  fields.emplace_back("ctime", entryTimestamp(attributes.creationDateTimestamp));
  fields.emplace_back("mtime", entryTimestamp(attributes.modificationDateTimestamp));
  fields.emplace_back("uri", std::move(uri));
  return entry;
}

void FilesystemOperationExecutor::execute(const FilesystemOperation& operation, const PluginCallRef& call) {
  using Op = FilesystemOperation;
  auto answerVoid = [&](const YRLFILEResult<void>& result, std::optional<ScriptObject> data = std::nullopt) {
    if (!result) return fail(call, result.error(), operation);
    succeed(call, std::move(data));
  };
  // A stream that fails after its first piece ends with this rejection.
  auto streamFailure = [method = operation.method(), path = operation.path()](const YRLFILEFailure& failure) {
    auto error = FilesystemError::fromLibrary(failure, method, path);
    return StreamedText::Failure{error.message(), error.code()};
  };
  std::visit(
      Overloaded{
          [&](const Op::ReadFile& read) {
            if (read.encoding.isByteBuffer()) {
              // Streamed: the text goes out as it is encoded where the page's
              // channel can take it, and fails with the same rejection.
              auto text = openFileAsBase64(service, read.url, read.offset, read.length,
                                           [method = operation.method(), path = operation.path()](const auto& failure) {
                                             auto error = FilesystemError::fromLibrary(failure, method, path);
                                             return StreamedText::Failure{error.message(), error.code()};
                                           });
              if (!text) return fail(call, text.error(), operation);
              call->setKeepAlive(false);
              return call->resolveStreamed(ScriptObject::object(), "data", std::move(*text));
            }
            auto contents = service.readEntireFile(read.url, read.encoding, read.offset, read.length);
            if (!contents) return fail(call, contents.error(), operation);
            succeed(call, ScriptObject{{"data", contentText(std::move(*contents))}});
          },
          [&](const Op::ReadFileInChunks& read) { readInChunks(operation, read, call); },
          [&](const Op::Readdir& list) {
            // One bad item fails the whole listing, under the directory's path
            // (past the first batch of entries, as a stream ended by it).
            // Streamed where the page's channel can take it: the entries go
            // into the answer line without being built as objects first.
            auto files = streamedDirectoryEntries(service, list.url, streamFailure);
            if (!files) return fail(call, files.error(), operation);
            call->setKeepAlive(false);
            return call->resolveStreamed(ScriptObject::object(), "files", std::move(*files));
          },
          [&](const Op::Stat& stat) {
            auto attributes = service.getItemAttributes(stat.url);
            if (!attributes) return fail(call, attributes.error(), operation);
            succeed(call, entryObject(stat.url, *attributes));
          },
          [&](const Op::GetUri& get) { succeed(call, uriObject(get.url)); },
          [&](const Op::Write& write) {
            answerVoid(service.saveFile(write.url, write.content, write.recursive), uriObject(write.url));
          },
          [&](const Op::Append& append) {
            answerVoid(service.appendData(append.content, append.url, append.recursive));
          },
          [&](const Op::Mkdir& mkdir) { answerVoid(service.createDirectory(mkdir.url, mkdir.recursive)); },
          [&](const Op::Rmdir& rmdir) { answerVoid(service.removeDirectory(rmdir.url, rmdir.recursive)); },
          [&](const Op::Delete& remove) { answerVoid(service.deleteFile(remove.url)); },
          [&](const Op::Rename& rename) { answerVoid(service.renameItem(rename.source, rename.destination)); },
          [&](const Op::Copy& copy) {
            answerVoid(service.copyItem(copy.source, copy.destination), uriObject(copy.destination));
          },
      },
      operation.storage);
}

void FilesystemOperationExecutor::readInChunks(const FilesystemOperation& operation,
                                               const FilesystemOperation::ReadFileInChunks& read,
                                               const PluginCallRef& call) {
  auto chunkSize = adjustedChunkSize(read.chunkSize, read.encoding);
  // Refused before the reader is opened, so no subscriber exists to clean up.
  if (!chunkSize) return fail(call, FilesystemError::invalidInput(YRLFileMethod::readFileInChunks));
  auto publisher = service.readFileInChunks(read.url, read.encoding, *chunkSize, read.offset, read.length);
  if (!publisher) return fail(call, publisher.error(), operation);

  // The subscriber holds the call, this executor and the operation until the
  // reader ends; it then takes itself out of cancellables, ending the cycle.
  auto self = shared_from_this();
  // A shared cell, because the completion must name the very sink that holds it, and that sink
  // does not exist yet when the lambda is made.
  auto subscriber = std::make_shared<std::shared_ptr<FilesystemChunkSink>>();
  auto sink = std::make_shared<FilesystemChunkSink>(
      [self, call, operation, subscriber](YRLFILEChunkCompletion completion) {
        if (completion.isFinished()) {
          // Empty data is the end marker that follows the last chunk.
          succeed(call, ScriptObject{{"data", ""}});
        } else {
          // Chunks already sent left the call kept alive; the failure ends
          // the stream, so it must release the call too.
          call->setKeepAlive(false);
          fail(call, *completion.error(), operation);
        }
        // Erase comes first, as it reads its key from the cell that reset then empties.
        self->cancellables.erase(*subscriber);
        subscriber->reset();
      },
      [call](YRLFILEEncodingValueMapper value) {
        // Encoded and answered at once, so no chunk outlives its turn.
        call->setKeepAlive(true);
        call->resolve(ScriptObject{{"data", contentText(std::move(value))}});
      });
  *subscriber = sink;
  // The cell and the set must both be filled before receive, which delivers everything before it
  // returns. Otherwise the completion would find nothing to erase and the sink would stay
  // registered.
  cancellables.insert(sink);
  (*publisher)->receive(sink);
}
