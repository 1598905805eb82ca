// The PD's end of the journal. A write takes no lock, allocates nothing and never waits.
//
// A field travels as its bytes; a text as its length and then its characters.
#pragma once

#include <string_view>
#include <type_traits>

#include "event_ring.h"
#include "root/events.h"

namespace ravix::root {

class JournalWriter {
 public:
  explicit JournalWriter(int file) : ring_(file) {}

  // The values are the event's fields, in order.
  template <typename E, typename... Values>
  void write(const Values&... values) {
    using Fields = decltype(std::declval<E>().fields());
    write_as(kEventKind<E>, std::type_identity<Fields>{}, values...);
  }

 private:
  template <typename Field>
  using View = std::conditional_t<std::is_same_v<Field, std::string>, std::string_view, Field>;

  template <typename... Fields>
  void write_as(uint16_t kind, std::type_identity<std::tuple<Fields&...>>,
                const View<Fields>&... fields) {
    const auto rank = kind < kEventKind<Vote> ? EventRing::Rank::Routine : EventRing::Rank::Vital;
    auto draft = ring_.begin(kind, (words_of(fields) + ...), rank);
    if (!draft) return;
    (append(*draft, fields), ...);
    draft->commit();
  }

  static uint64_t words_of(const auto& field) { return EventRing::words_for(sizeof field); }
  static uint64_t words_of(std::string_view text) { return 1 + EventRing::words_for(text.size()); }

  static void append(EventRing::Draft& draft, const auto& field) {
    draft.append(&field, sizeof field);
  }
  static void append(EventRing::Draft& draft, std::string_view text) {
    append(draft, uint64_t{text.size()});
    draft.append(text.data(), text.size());
  }

  EventRing ring_;
};

}  // namespace ravix::root
