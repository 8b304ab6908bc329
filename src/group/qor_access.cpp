// Member pointers to AC3::QOR's private record and counter, and to
// AC3::QORGroup's record. Access checking
// does not apply to the template arguments of an explicit instantiation, so
// instantiating `grant` with them defines the friend function that returns
// them. This is the only place that does so; the library implements AC3::QOR
// itself, so no user-visible contract is bypassed.
#include "group/qor_access.h"

namespace qor_access {
namespace {

struct record_tag {
  using type = qor_interface_t* AC3::QOR::*;
  friend type member(record_tag);
};
struct cnt_tag {
  using type = uint16_t AC3::QOR::*;
  friend type member(cnt_tag);
};

struct version_tag {
  using type = uint32_t AC3::QOR::*;
  friend type member(version_tag);
};

struct group_tag {
  using type = qor_group_t* AC3::QORGroup::*;
  friend type member(group_tag);
};

template <typename Tag, typename Tag::type M>
struct grant {
  friend typename Tag::type member(Tag) { return M; }
};

template struct grant<record_tag, &AC3::QOR::interface_handle>;
template struct grant<cnt_tag, &AC3::QOR::frame_cnt>;
template struct grant<version_tag, &AC3::QOR::sdk_header_version>;
template struct grant<group_tag, &AC3::QORGroup::group_>;

}  // namespace

qor_interface_t*& record(AC3::QOR& joint) { return joint.*member(record_tag{}); }
uint16_t& frame_cnt(AC3::QOR& joint) { return joint.*member(cnt_tag{}); }
uint32_t& sdk_header_version(AC3::QOR& joint) { return joint.*member(version_tag{}); }
qor_group_t* group(AC3::QORGroup& g) { return g.*member(group_tag{}); }

}  // namespace qor_access
