#include "portable/platformwrapper/ExceptionBase.h"

#include <gtest/gtest.h>

namespace {
SONELLO_DECLARE_EXCEPTION(FamilyException, ExceptionBase);
class ChildException : public ExceptionImpl<ChildException, FamilyException> {
public:
    const char* what() const noexcept override { return "ChildException"; }
};
}  // namespace

TEST(ExceptionBase, CloneKeepsConcreteTypeAndRethrowDeletesCopy) {
    ExceptionBase* copy = nullptr;
    try {
        throw ChildException();
    } catch (const ExceptionBase& e) {
        copy = e.clone();
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isClone());
    // Rethrowing frees the heap copy (ASan reports a leak otherwise) and throws
    // the concrete class, catchable as itself and as its parent.
    try {
        copy->rethrow();
    } catch (const ChildException& e) {
        EXPECT_FALSE(e.isClone());
        EXPECT_STREQ(e.what(), "ChildException");
        return;
    } catch (...) {
    }
    FAIL() << "rethrow lost the concrete type";
}

TEST(ExceptionBase, RethrowOfStackObjectDoesNotDelete) {
    FamilyException e;
    EXPECT_THROW(e.rethrow(), FamilyException);
}
