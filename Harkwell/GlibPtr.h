// Owning pointers for the GLib objects Harkwell keeps, so every early return releases what it took.
#pragma once

#include <glib.h>

#include <gio/gio.h>
#include <memory>

namespace quillet::harkwell {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

/// A GVariant reference. Wrap a transfer-full result directly; give a newly built (floating) value to
/// `sinkVariant`.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

/// Owns a floating value (from g_variant_new and friends); nullptr stays nullptr.
inline VariantPtr sinkVariant(GVariant* value) { return VariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

}  // namespace quillet::harkwell
