/*
 * Gives each GL context a generation number at its first use and counts the holds on it, in one
 * process-wide table behind a mutex. Find numbers each new record. Drop erases a record when its
 * last hold goes, so the next use of that address gets a fresh number.
 */
#include "gl_context_key.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace ffgl {
namespace {

struct Record {
  unsigned long long generation = 0;
  int holds = 0;
};

// Shared by every thread of the host; the lock covers the table only, never a GL call.
struct Contexts {
  std::mutex mutex;
  std::unordered_map<const void*, Record> records;
  unsigned long long last = 0;
};

Contexts& All() {
  static Contexts contexts;
  return contexts;
}

// Under the lock.
Record& Find(Contexts& all, const void* context) {
  auto [it, made] = all.records.try_emplace(context);
  // Numbers start at 1, so 0 stays free to mean no context.
  if (made) it->second.generation = ++all.last;
  return it->second;
}

}  // namespace

unsigned long long CurrentContextGeneration() {
  const void* context = CurrentGlContext();
  if (!context) return 0;
  Contexts& all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  return Find(all, context).generation;
}

ContextHold::ContextHold() : ContextHold(CurrentGlContext()) {}

ContextHold::ContextHold(const void* context) : context_(context) {
  if (!context_) return;
  Contexts& all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  Record& record = Find(all, context_);
  record.holds += 1;
  generation_ = record.generation;
}

ContextHold::~ContextHold() { Drop(); }

ContextHold::ContextHold(ContextHold&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), generation_(std::exchange(other.generation_, 0)) {}

ContextHold& ContextHold::operator=(ContextHold&& other) noexcept {
  if (this != &other) {
    Drop();
    context_ = std::exchange(other.context_, nullptr);
    generation_ = std::exchange(other.generation_, 0);
  }
  return *this;
}

void ContextHold::Drop() {
  if (!context_) return;
  Contexts& all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto found = all.records.find(context_);
  // The generation check keeps a hold on an erased record from counting down a newer one at the
  // same address.
  if (found != all.records.end() && found->second.generation == generation_ && --found->second.holds <= 0)
    all.records.erase(found);
  context_ = nullptr;
  generation_ = 0;
}

}  // namespace ffgl
