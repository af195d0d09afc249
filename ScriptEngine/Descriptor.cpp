/*
 * Builds descriptors and gives access to their contents, with lists and records held through
 * shared pointers. The mutable accessors copy shared contents before handing them out, so a change
 * stays with one descriptor.
 */
#include "ScriptEngine/Descriptor.h"

namespace quillet::ae {

Descriptor Descriptor::text(std::string utf8, DescType type) { return Descriptor(type, std::move(utf8)); }

Descriptor Descriptor::boolean(bool v) { return Descriptor(typeBoolean, v); }

Descriptor Descriptor::list(std::vector<Descriptor> items) {
  return Descriptor(typeAEList, std::make_shared<std::vector<Descriptor>>(std::move(items)));
}

Descriptor Descriptor::record(std::vector<Field> fields) {
  return Descriptor(typeAERecord, std::make_shared<std::vector<Field>>(std::move(fields)));
}

std::vector<Descriptor>* Descriptor::mutableListIf() {
  auto* p = std::get_if<ListPtr>(&data_);
  if (!p) {
    return nullptr;
  }
  // With two owners the count is 2: this descriptor moves to a fresh copy and the other keeps the
  // old vector. A sole owner is edited in place.
  if (p->use_count() > 1) {
    *p = std::make_shared<std::vector<Descriptor>>(**p);
  }
  return p->get();
}

std::vector<Descriptor::Field>* Descriptor::mutableRecordIf() {
  auto* p = std::get_if<RecordPtr>(&data_);
  if (!p) {
    return nullptr;
  }
  if (p->use_count() > 1) {
    *p = std::make_shared<std::vector<Field>>(**p);
  }
  return p->get();
}

// Null both when this is no record and when the keyword is absent.
const Descriptor* Descriptor::field(AEKeyword keyword) const {
  const auto* fields = recordIf();
  if (!fields) {
    return nullptr;
  }
  for (const auto& [key, value] : *fields) {
    if (key == keyword) {
      return &value;
    }
  }
  return nullptr;
}

bool operator==(const Descriptor& a, const Descriptor& b) {
  if (a.type_ != b.type_) {
    return false;
  }
  // Contents are compared, since `data_` holds pointers that differ between equal lists built
  // separately. Order counts.
  if (const auto* la = a.listIf()) {
    const auto* lb = b.listIf();
    return lb && *la == *lb;
  }
  if (const auto* ra = a.recordIf()) {
    const auto* rb = b.recordIf();
    return rb && *ra == *rb;
  }
  return a.data_ == b.data_;
}

}  // namespace quillet::ae
