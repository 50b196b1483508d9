// The state file: a small binary snapshot of the enabled definitions' states,
// read back by /list in another process. Encoding and decoding only; the
// supervisor decides when to write it (state_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/service_state.h"

namespace norv {

struct TSubServiceSet;

/// The first four bytes of every state file (little-endian).
constexpr std::uint32_t StateFileMagic = 0x5131E3A6;
/// Longest Info kept in the state file, in bytes (a UTF-8 character may be cut).
constexpr std::size_t StateInfoMaxBytes = 80;

struct TSupervisorStateEntry {
  std::string Name;
  TServiceState State = ssNotInstalled;
  std::string Info;  ///< at most StateInfoMaxBytes bytes
};

/// The snapshot: one entry per enabled definition, in load order.
struct TSupervisorState {
  std::vector<TSupervisorStateEntry> Service;
};

/// The snapshot of `set`: its definitions that are not Disabled, their
/// StateMessage cut at StateInfoMaxBytes. Read it under the owner's StateLock().
TSupervisorState SnapshotOf(const TSubServiceSet& set);

/// The file bytes: magic, 00 0E, the varint count, four zero bytes when
/// there is an entry, then each entry (varint length + Name, state byte,
/// varint length + Info).
std::string EncodeSupervisorState(const TSupervisorState& state);
/// `bytes` begin with StateFileMagic.
bool HasStateFileMagic(std::string_view bytes);

/// The most of a state file that is ever read: far above what thousands of
/// sub-services write, so a larger file is not one of ours.
constexpr std::size_t StateFileMaxBytes = std::size_t(64) << 20;
/// The snapshot of the file `bytes`; false (and an empty snapshot) unless
/// the bytes begin with the magic and the decoding ends exactly at their end.
bool DecodeSupervisorState(std::string_view bytes, TSupervisorState& state);

/// The /list lines of one entry (state_list.cpp): "<Name> <state text>", then
/// "  <Info>" unless Info is empty; control characters escaped in both.
std::vector<std::string> ListLinesOf(const TSupervisorStateEntry& entry);

}  // namespace norv
