// The reconstructors that pickles of members and records name. Their
// arguments come from pickle data, which may be hostile: each refuses what
// no morva pickle holds with TypeError or ValueError, and never makes an
// invalid member or record.
//   unpickle_member(class_name, member_name)  the canonical member
//   unpickle_<record>(data)                   a new record from its data
#include <morva/record_api.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "bridge/arguments.h"
#include "core/record_codec.h"
#include "core/record_names.h"
#include "core/text_concat.h"
#include "functions/morva_records/functions.h"

namespace morva {
namespace {

// One enumeration: its class name, its members' names, and its class.
struct Enumeration {
  std::string_view name;
  std::span<const std::string_view> members;
  PyTypeObject* (*type)();
};

template <typename Enum>
constexpr Enumeration describe() {
  return {kEnumName<Enum>, kMemberNames<Enum>, &enumeration_class<Enum>};
}

constexpr std::array kEnumerationsByName = {
#define MORVA_DETAIL_DESCRIBE(Name, ...) describe<Name>(),
    MORVA_ENUMERATIONS(MORVA_DETAIL_DESCRIBE)
#undef MORVA_DETAIL_DESCRIBE
};

[[gnu::cold]] std::unexpected<PythonError> no_member(std::string_view class_name,
                                                      std::string_view member_name) {
  return fail(PyExc_ValueError, concat({class_name, " has no member '", member_name, "'"}));
}

Result<PyRef> unpickle_member(std::string_view class_name, std::string_view member_name) {
  for (const Enumeration& enumeration : kEnumerationsByName) {
    if (enumeration.name != class_name) continue;
    for (std::size_t value = 0; value < enumeration.members.size(); ++value) {
      if (enumeration.members[value] != member_name) continue;
      PyTypeObject* type = enumeration.type();
      if (type == nullptr) return fail(fetch_python_error());
      // The member names are literals, so each ends in a NUL.
      PyRef member = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type),
                                                         enumeration.members[value].data()));
      if (!member) {
        // Python code deleted the class attribute: the class has no such
        // member any more.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_python_error());
        PyErr_Clear();
        return no_member(class_name, member_name);
      }
      // Python code can rebind a class attribute; only the member will do.
      if (!Py_IS_TYPE(member.get(), type) ||
          reinterpret_cast<EnumObject*>(member.get())->value != value) {
        return fail(PyExc_RuntimeError, concat({"morva.", class_name, ".", member_name,
                                                " no longer holds its member"}));
      }
      return member;
    }
    return no_member(class_name, member_name);
  }
  return fail(PyExc_ValueError, concat({"'", class_name, "' is no morva enumeration"}));
}

template <typename Fields>
Result<PyRef> unpickle_record(std::string_view data) {
  const auto fields = decode_record<Fields>(data);
  if (!fields) {
    return fail(PyExc_ValueError,
                concat({"invalid ", RecordDescription<Fields>::name, " data: ", fields.error().reason}));
  }
  PyObject* record = new_record(*fields);
  if (record == nullptr) return fail(fetch_python_error());
  return PyRef::steal(record);
}

constexpr Signature<AsText, AsText> kUnpickleMember{"unpickle_member", {"class_name", "member_name"}};

template <typename Fields>
constexpr Signature<AsBytes> kUnpickleRecord{kStaticText<ReconstructorName<Fields>>.data(),
                                             {"data"}};

template <typename Fields>
struct ReconstructorDoc {
  static constexpr std::string make() {
    const std::string_view name = RecordDescription<Fields>::name;
    return ReconstructorName<Fields>::make() + "(data)\n--\n\n" +
           (article_for(name) == "an" ? "An " : "A ") + std::string(name) +
           " from its pickled data.";
  }
};

template <typename Fields>
constexpr PyMethodDef reconstructor_method() {
  return {kStaticText<ReconstructorName<Fields>>.data(),
          host_function(fastcall<kUnpickleRecord<Fields>, unpickle_record<Fields>>),
          kFastKeywords, kStaticText<ReconstructorDoc<Fields>>.data()};
}

// unpickle_member, then a reconstructor per record, in the list's order.
auto methods = []<typename... All>(std::tuple<All...>*) {
  return std::array{
      PyMethodDef{"unpickle_member", host_function(fastcall<kUnpickleMember, unpickle_member>),
                  kFastKeywords,
                  "unpickle_member(class_name, member_name)\n--\n\n"
                  "The member that a pickle names, such as ('OrderStatus', 'Filled')."},
      reconstructor_method<All>()...};
}(static_cast<AllRecordFields*>(nullptr));

}  // namespace

std::span<PyMethodDef> record_unpickling_methods() { return methods; }

}  // namespace morva
