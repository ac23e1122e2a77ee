// Host parameters: a ranged slider or an option list. The order in which a plug-in adds them
// is the host index. Values are floats as they travel through plugMain.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl_abi.h"

namespace ffglqs {

class Param {
 public:
  virtual ~Param() = default;
  const std::string& GetName() const { return name_; }
  const std::string& GetDisplayName() const { return displayName_; }
  void SetDisplayName(std::string text) { displayName_ = std::move(text); }
  FFUInt32 GetType() const { return type_; }
  float GetValue() const { return value_; }
  virtual float GetDefault() const = 0;
  virtual RangeStruct GetRange() const = 0;
  // Option entries; a ranged parameter has none.
  virtual const std::vector<std::string>& GetElements() const;
  // Stores a value from the host; false when it is refused (not finite).
  virtual bool SetValue(float value) = 0;
  // FFGL 1.x carries a value as 0 ... 1 across the range; an option's picks the nearest element
  // of the row evenly spread over 0 ... 1. Both clamp into place; neither takes NaN.
  virtual float ToUnit(float value) const = 0;
  virtual float FromUnit(float unit) const = 0;

 protected:
  Param(std::string name, FFUInt32 type, float value);
  float value_;

 private:
  std::string name_;
  std::string displayName_;
  FFUInt32 type_;
};

class ParamRange : public Param {
 public:
  ParamRange(std::string name, float defaultValue, RangeStruct range);
  static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, RangeStruct range);
  float GetDefault() const override { return default_; }
  RangeStruct GetRange() const override { return range_; }
  bool SetValue(float value) override;
  float ToUnit(float value) const override;
  float FromUnit(float unit) const override;

 private:
  float default_;
  RangeStruct range_;
};

// Element values are the indices 0, 1, 2 ...
class ParamOption : public Param {
 public:
  ParamOption(std::string name, std::vector<std::string> elements, size_t defaultIndex);
  static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> elements,
                                             size_t defaultIndex);
  float GetDefault() const override { return default_; }
  RangeStruct GetRange() const override;
  const std::vector<std::string>& GetElements() const override { return elements_; }
  bool SetValue(float value) override;
  float ToUnit(float value) const override;
  float FromUnit(float unit) const override;

 private:
  std::vector<std::string> elements_;
  float default_;
};

}  // namespace ffglqs
