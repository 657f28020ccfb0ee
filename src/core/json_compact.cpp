#include "core/json_compact.hpp"

#include "core/json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace varnet {

namespace {

// Where one member of an object lies in its frame's texts.
struct Member {
  std::size_t key_at = 0;  // in the frame's raw keys
  std::size_t key_size = 0;
  std::size_t text_at = 0;  // in the frame's text: "key":value
  std::size_t text_size = 0;
};

// One open array or object. An array writes straight into the text of what
// holds it; an object gathers its members in a text of its own and writes
// them there in key order when it closes.
struct Frame {
  bool object = false;
  bool first = true;
  std::string* out = nullptr;
  std::string own;
  std::string keys;  // the raw keys, for ordering them
  std::vector<Member> members;
};

class CompactWriter : public nlohmann::json_sax<Json> {
 public:
  std::string result;

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return false; }  // JSON text holds none

  bool start_object(std::size_t /*elements*/) override {
    if (frames_.size() == kMaxJsonDepth) return false;
    begin_value();
    Frame& frame = frames_.emplace_back();
    frame.object = true;
    frame.out = &frame.own;
    return true;
  }

  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    frame.members.push_back({frame.keys.size(), key.size(), frame.own.size(), 0});
    frame.keys += key;
    frame.own += compact_json(Json(key));
    frame.own += ':';
    return true;
  }

  bool end_object() override {
    Frame& frame = frames_.back();
    std::string& out = frames_.size() > 1 ? *frames_[frames_.size() - 2].out : result;
    const std::string_view keys = frame.keys;
    const auto key_of = [&](const Member& member) { return keys.substr(member.key_at, member.key_size); };
    // Stable, so of members with one key the last given comes last and wins.
    std::stable_sort(frame.members.begin(), frame.members.end(),
                     [&](const Member& a, const Member& b) { return key_of(a) < key_of(b); });
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < frame.members.size(); ++i) {
      const Member& member = frame.members[i];
      if (i + 1 < frame.members.size() && key_of(frame.members[i + 1]) == key_of(member)) continue;
      if (!first) out += ',';
      first = false;
      out.append(frame.own, member.text_at, member.text_size);
    }
    out += '}';
    frames_.pop_back();
    end_value();
    return true;
  }

  bool start_array(std::size_t /*elements*/) override {
    if (frames_.size() == kMaxJsonDepth) return false;
    begin_value();
    std::string* out = holder_text();
    *out += '[';
    Frame& frame = frames_.emplace_back();
    frame.out = out;
    return true;
  }

  bool end_array() override {
    *frames_.back().out += ']';
    frames_.pop_back();
    end_value();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  // The text the next value goes into: that of the innermost open container.
  std::string* holder_text() { return frames_.empty() ? &result : frames_.back().out; }

  void begin_value() {
    if (frames_.empty() || frames_.back().object) return;
    Frame& array = frames_.back();
    if (!array.first) *array.out += ',';
    array.first = false;
  }

  void end_value() {
    if (frames_.empty() || !frames_.back().object) return;
    Frame& object = frames_.back();
    Member& member = object.members.back();
    member.text_size = object.own.size() - member.text_at;
  }

  bool scalar(const Json& value) {
    begin_value();
    *holder_text() += compact_json(value);
    end_value();
    return true;
  }

  // A deque keeps each frame in place while frames inside it come and go.
  std::deque<Frame> frames_;
};

}  // namespace

std::optional<std::string> compact_json_text(std::string_view text) {
  // The parser takes a NUL byte for the end of the text; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CompactWriter writer;
  if (!Json::sax_parse(text.begin(), text.end(), &writer)) return std::nullopt;
  return std::move(writer.result);
}

}  // namespace varnet
