#include "params.h"

#include <algorithm>
#include <cmath>

namespace ffglqs {

const std::vector<std::string>& Param::GetElements() const {
  static const std::vector<std::string> none;
  return none;
}

Param::Param(std::string name, FFUInt32 type, float value)
    : value_(value), name_(name), displayName_(std::move(name)), type_(type) {}

ParamRange::ParamRange(std::string name, float defaultValue, RangeStruct range)
    : Param(std::move(name), ffgl::kTypeStandard, defaultValue), default_(defaultValue), range_(range) {}

std::shared_ptr<ParamRange> ParamRange::Create(std::string name, float defaultValue, RangeStruct range) {
  return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
}

// Stored as sent, also outside the range: hosts and saved shows may rely on it. A value that
// is not finite would poison every history field that reads it, so it is refused.
bool ParamRange::SetValue(float value) {
  if (!std::isfinite(value)) return false;
  value_ = value;
  return true;
}

float ParamRange::ToUnit(float value) const {
  const float span = range_.max - range_.min;
  return span > 0.0f ? std::clamp((value - range_.min) / span, 0.0f, 1.0f) : 0.0f;
}

// Exactly min at 0 and max at 1.
float ParamRange::FromUnit(float unit) const {
  const float u = std::clamp(unit, 0.0f, 1.0f);
  return (1.0f - u) * range_.min + u * range_.max;
}

ParamOption::ParamOption(std::string name, std::vector<std::string> elements, size_t defaultIndex)
    : Param(std::move(name), ffgl::kTypeOption, static_cast<float>(defaultIndex)),
      elements_(std::move(elements)),
      default_(static_cast<float>(defaultIndex)) {}

std::shared_ptr<ParamOption> ParamOption::Create(std::string name, std::vector<std::string> elements,
                                                 size_t defaultIndex) {
  return std::make_shared<ParamOption>(std::move(name), std::move(elements), defaultIndex);
}

RangeStruct ParamOption::GetRange() const {
  return {0.0f, elements_.empty() ? 0.0f : static_cast<float>(elements_.size() - 1)};
}

// A value whose whole part names no element selects the first one.
bool ParamOption::SetValue(float value) {
  if (!std::isfinite(value)) return false;
  const bool valid = value >= 0.0f && std::floor(value) < static_cast<float>(elements_.size());
  value_ = valid ? value : 0.0f;
  return true;
}

float ParamOption::ToUnit(float value) const {
  const size_t last = elements_.empty() ? 0 : elements_.size() - 1;
  return last ? std::floor(value) / static_cast<float>(last) : 0.0f;
}

float ParamOption::FromUnit(float unit) const {
  const size_t last = elements_.empty() ? 0 : elements_.size() - 1;
  return std::round(std::clamp(unit, 0.0f, 1.0f) * static_cast<float>(last));
}

}  // namespace ffglqs
