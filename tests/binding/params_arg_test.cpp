// laparams_from_py, the one conversion of a Python LAParams argument into
// the core record, against an embedded interpreter: what it refuses and
// with which exception, and the shared borrow it holds for the call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "binding.hpp"
#include "params.hpp"

namespace marlven::py {
namespace {

// A new Python LAParams with `boxes_flow` set (None when absent).
Ref make_params(std::optional<double> boxes_flow) {
  Ref obj = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(laparams_type())));
  EXPECT_TRUE(obj);
  Ref flow = boxes_flow ? Ref::steal(PyFloat_FromDouble(*boxes_flow)) : Ref::borrow(Py_None);
  EXPECT_EQ(PyObject_SetAttrString(obj.get(), "boxes_flow", flow.get()), 0);
  return obj;
}

// The pending exception's type and text, cleared.
std::pair<PyObject*, std::string> take_error() {
  PyObject* type = PyErr_Occurred();  // exception types live for the process
  if (!type) return {nullptr, {}};
  std::string text = take_error_text();
  return {type, text};
}

struct FlowCase {
  std::optional<double> flow;
  bool accepted;
};

class ConvertBoxesFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ConvertBoxesFlow, RefusedAsInternalFailureWithItsMessage) {
  const FlowCase& c = GetParam();
  Ref obj = make_params(c.flow);
  auto arg = laparams_from_py(obj.get(), "laparams");
  ASSERT_EQ(arg.has_value(), c.accepted);
  if (c.accepted) {
    ASSERT_TRUE(arg->params);
    EXPECT_EQ(arg->params->boxes_flow, c.flow);
    EXPECT_EQ(arg->params->char_margin, 2.0);
    EXPECT_FALSE(PyErr_Occurred());
    return;
  }
  auto [type, text] = take_error();
  EXPECT_EQ(type, internal_failure_type());
  EXPECT_FALSE(PyErr_GivenExceptionMatches(type, PyExc_Exception));  // a BaseException only
  EXPECT_EQ(text, "boxes_flow should be None, or a number between -1 and +1");
  // Nothing stays borrowed after a refusal.
  EXPECT_EQ(PyObject_SetAttrString(obj.get(), "boxes_flow", Py_None), 0);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, ConvertBoxesFlow,
                         ::testing::Values(FlowCase{std::nullopt, true}, FlowCase{1.0, true}, FlowCase{-1.0, true},
                                           FlowCase{-0.0, true}, FlowCase{2.0, false}, FlowCase{-1.0000001, false},
                                           FlowCase{kInf, false}, FlowCase{std::nan(""), false}));

TEST(ConvertLAParams, NoneAndOmittedGiveNoRecordAndOtherKindsAreTypeErrors) {
  for (PyObject* absent : {static_cast<PyObject*>(nullptr), Py_None}) {
    auto arg = laparams_from_py(absent, "laparams");
    ASSERT_TRUE(arg);
    EXPECT_FALSE(arg->params);
  }
  Ref number = Ref::steal(PyLong_FromLong(1));
  EXPECT_FALSE(laparams_from_py(number.get(), "laparams"));
  auto [type, text] = take_error();
  EXPECT_EQ(type, PyExc_TypeError);
  EXPECT_EQ(text, "argument 'laparams': expected LAParams, got int");
}

TEST(ConvertLAParams, HoldsASharedBorrowForTheCallAndCopiesTheValues) {
  Ref obj = make_params(0.25);
  Ref half = Ref::steal(PyFloat_FromDouble(0.5));
  {
    auto first = laparams_from_py(obj.get(), "laparams");
    auto second = laparams_from_py(obj.get(), "laparams");  // shared: calls run side by side
    ASSERT_TRUE(first && second);
    // Assignments wait for no one: refused, value unchanged.
    EXPECT_NE(PyObject_SetAttrString(obj.get(), "boxes_flow", half.get()), 0);
    auto [type, text] = take_error();
    EXPECT_EQ(type, PyExc_RuntimeError);
    EXPECT_EQ(text, "Already borrowed");
    // Reading and repr go on.
    Ref flow = Ref::steal(PyObject_GetAttrString(obj.get(), "boxes_flow"));
    ASSERT_TRUE(flow);
    EXPECT_EQ(PyFloat_AsDouble(flow.get()), 0.25);
    EXPECT_TRUE(Ref::steal(PyObject_Repr(obj.get())));
    first.reset();
    EXPECT_NE(PyObject_SetAttrString(obj.get(), "boxes_flow", half.get()), 0);  // `second` still holds it
    PyErr_Clear();
    second.reset();
  }
  auto arg = laparams_from_py(obj.get(), "laparams");
  ASSERT_TRUE(arg);
  const LAParams copy = *arg->params;
  arg.reset();
  ASSERT_EQ(PyObject_SetAttrString(obj.get(), "boxes_flow", half.get()), 0);
  EXPECT_EQ(copy.boxes_flow, 0.25);  // a conversion already made keeps its values
}

}  // namespace
}  // namespace marlven::py

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Py_InitializeEx(0);
  const int status = RUN_ALL_TESTS();
  return Py_FinalizeEx() < 0 ? 3 : status;
}
