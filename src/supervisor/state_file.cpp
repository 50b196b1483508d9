#include "supervisor/state_file.h"

#include "supervisor/service_set.h"

namespace norv {

namespace {

// The element-kind code that introduces the array of records.
constexpr char RecordArrayKind = 0x0E;

void PutVarint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void PutText(std::string& out, std::string_view text) {
  PutVarint(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

void PutMagic(std::string& out) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((StateFileMagic >> shift) & 0xFF);
}

// Reads the bytes of a state file from the front; every read fails once the
// bytes run out, so a truncated file never decodes.
class TStateReader {
 public:
  explicit TStateReader(std::string_view bytes) : Rest_(bytes) {}

  bool Byte(std::uint8_t& value) {
    if (Rest_.empty()) return false;
    value = static_cast<std::uint8_t>(Rest_.front());
    Rest_.remove_prefix(1);
    return true;
  }

  bool Varint(std::uint32_t& value) {
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      std::uint8_t b;
      if (!Byte(b)) return false;
      // The fifth byte may only carry the top four bits of a 32-bit value.
      if (shift == 28 && (b & 0xF0)) return false;
      value |= std::uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  bool Text(std::string& text) {
    std::uint32_t size;
    if (!Varint(size) || size > Rest_.size()) return false;
    text.assign(Rest_.substr(0, size));
    Rest_.remove_prefix(size);
    return true;
  }

  bool Expect(std::string_view bytes) {
    if (!Rest_.starts_with(bytes)) return false;
    Rest_.remove_prefix(bytes.size());
    return true;
  }

  bool AtEnd() const { return Rest_.empty(); }
  std::size_t Left() const { return Rest_.size(); }

 private:
  std::string_view Rest_;
};

bool DecodeEntries(TStateReader& reader, TSupervisorState& state) {
  std::string magic;
  PutMagic(magic);
  std::uint32_t count;
  if (!reader.Expect(magic) || !reader.Expect(std::string_view("\0\x0E", 2)) || !reader.Varint(count))
    return false;
  if (count == 0) return true;
  // Each entry takes at least three bytes: a bogus count cannot make us
  // reserve memory the file could never fill.
  if (!reader.Expect(std::string_view("\0\0\0\0", 4)) || count > reader.Left() / 3) return false;
  state.Service.resize(count);
  for (TSupervisorStateEntry& entry : state.Service) {
    std::uint8_t ordinal;
    // A state we have no text for is a file we did not write.
    if (!reader.Text(entry.Name) || !reader.Byte(ordinal) || ordinal >= ServiceStateCount ||
        !reader.Text(entry.Info))
      return false;
    entry.State = static_cast<TServiceState>(ordinal);
  }
  return true;
}

}  // namespace

TSupervisorState SnapshotOf(const TSubServiceSet& set) {
  TSupervisorState state;
  state.Service.reserve(set.Services.size());
  for (const auto& definition : set.Services) {
    if (definition->Disabled) continue;
    state.Service.push_back({definition->Name, definition->ShownState(),
                             definition->ShownMessage().substr(0, StateInfoMaxBytes)});
  }
  return state;
}

bool HasStateFileMagic(std::string_view bytes) {
  std::string magic;
  PutMagic(magic);
  return bytes.starts_with(magic);
}

std::string EncodeSupervisorState(const TSupervisorState& state) {
  std::string out;
  PutMagic(out);
  out += '\0';
  out += RecordArrayKind;
  PutVarint(out, static_cast<std::uint32_t>(state.Service.size()));
  if (state.Service.empty()) return out;
  out.append(4, '\0');
  for (const TSupervisorStateEntry& entry : state.Service) {
    PutText(out, entry.Name);
    out += static_cast<char>(entry.State);
    PutText(out, entry.Info);
  }
  return out;
}

bool DecodeSupervisorState(std::string_view bytes, TSupervisorState& state) {
  state = {};
  TStateReader reader(bytes);
  if (DecodeEntries(reader, state) && reader.AtEnd()) return true;
  state = {};
  return false;
}

}  // namespace norv
