/*
 * Checks the layout tables of two forms for geometry, naming, tab order, access keys, button roles
 * and captions. Most tests walk the controls of both forms through kForms and report the name of
 * the control that fails. The tests only read the tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "monitor/form_layout.h"

namespace {

using monitor::layout::Control;
using monitor::layout::findControl;
using monitor::layout::Form;
using monitor::layout::Kind;

const Form* const kForms[] = {&monitor::layout::kForm2, &monitor::layout::kFrmAbout};

// The size of a container's client area: the form's, or a frame's own rectangle.
std::pair<int, int> containerSize(const Form& form, std::string_view name) {
    // Control positions are measured against this size; a name that is neither the form nor a
    // control gives 0 by 0.
    if (name == form.name) return {form.clientWidth, form.clientHeight};
    const Control* frame = findControl(form, name);
    return frame ? std::pair{frame->rect.width, frame->rect.height} : std::pair{0, 0};
}

TEST(FormLayout, EveryControlSitsInsideAContainerMadeBeforeIt) {
    for (const Form* form : kForms) {
        // Starts with the form alone and gains a frame only after that frame's own checks, so a
        // control placed in itself, in a later frame or in a non-frame fails.
        std::set<std::string_view> made{form->name};
        for (const Control& c : form->controls) {
            SCOPED_TRACE(std::string(form->name) + "." + std::string(c.name));
            // Stops the test here, because the bounds below mean nothing without a known
            // container.
            ASSERT_TRUE(made.contains(c.container));
            auto [width, height] = containerSize(*form, c.container);
            EXPECT_GE(c.rect.left, 0);
            EXPECT_GE(c.rect.top, 0);
            // Touching the edge is allowed: left 10 plus width 90 fits a container 100 wide.
            EXPECT_LE(c.rect.left + c.rect.width, width);
            EXPECT_LE(c.rect.top + c.rect.height, height);
            // Works both ways: a line must have zero height, and no other kind may.
            EXPECT_EQ(c.kind == Kind::Line, c.rect.height == 0);
            if (c.kind == Kind::Frame) made.insert(c.name);
        }
    }
}

TEST(FormLayout, NamesAndTabIndicesAreUnique) {
    for (const Form* form : kForms) {
        SCOPED_TRACE(std::string(form->name));
        std::set<std::string_view> names;
        std::set<int> tabs;
        for (const Control& c : form->controls) {
            EXPECT_TRUE(names.insert(c.name).second) << c.name;
            // Controls without a tab index share the same marker value, so they must stay out of
            // the duplicate check.
            if (c.tabIndex != monitor::layout::kNoTabIndex) {
                EXPECT_TRUE(tabs.insert(c.tabIndex).second) << c.name;
            }
            // Whatever can take the focus has a place in the tab order.
            if (monitor::layout::takesFocus(c.kind)) {
                EXPECT_NE(c.tabIndex, monitor::layout::kNoTabIndex) << c.name;
            }
        }
    }
}

// The access key is the character after "&" in the caption, and only a caption with "&" has one.
TEST(FormLayout, AccessKeysFollowTheAmpersandOfTheCaption) {
    for (const Form* form : kForms) {
        for (const Control& c : form->controls) {
            SCOPED_TRACE(std::string(c.name));
            const std::size_t amp = c.caption.find('&');
            if (amp == std::string_view::npos) {
                EXPECT_TRUE(c.accessKey.empty());
            } else {
                // Compares as many bytes as the key holds, since a key such as "系" takes several
                // bytes in UTF-8.
                EXPECT_EQ(c.caption.substr(amp + 1, c.accessKey.size()), c.accessKey);
                // An empty key would pass the comparison above, so it is ruled out separately.
                EXPECT_FALSE(c.accessKey.empty());
            }
        }
    }
    EXPECT_EQ(findControl(monitor::layout::kFrmAbout, "cmdSysInfo")->accessKey, "系");
}

// The control that has the focus when a window opens: the first in tab order that can take it.
std::string_view firstFocus(const Form& form) {
    std::vector<const Control*> focusable;
    for (const Control& c : form.controls)
        if (monitor::layout::takesFocus(c.kind)) focusable.push_back(&c);
    // The projection reads tabIndex through each pointer; with nothing focusable the result is
    // end(), which becomes an empty name.
    auto first = std::ranges::min_element(focusable, {}, &Control::tabIndex);
    return first == focusable.end() ? std::string_view() : (*first)->name;
}

TEST(FormLayout, TheIntervalBoxAndTheCloseButtonHaveTheFocusFirst) {
    EXPECT_EQ(firstFocus(monitor::layout::kForm2), "txtInt");
    EXPECT_EQ(firstFocus(monitor::layout::kFrmAbout), "cmdOK");
}

TEST(FormLayout, OnlyTheCloseButtonHasTheDefaultAndCancelRoles) {
    for (const Form* form : kForms) {
        for (const Control& c : form->controls) {
            // Compares addresses, so on the other form this is false for each control and neither
            // role may appear there.
            const bool close = form == &monitor::layout::kFrmAbout && c.name == "cmdOK";
            EXPECT_EQ(c.isDefault, close) << c.name;
            EXPECT_EQ(c.isCancel, close) << c.name;
        }
    }
}

TEST(FormLayout, CaptionsCarryTheBuildSettings) {
    EXPECT_EQ(monitor::layout::kForm2.caption, std::string(TESSVANE_APP_TITLE) + "情况");
    const std::string_view description =
        findControl(monitor::layout::kFrmAbout, "lblDescription")->caption;
    EXPECT_EQ(description, std::string("功能：本工具主要监视进程的资源使用情况。") +
                               std::string(11, ' ') + "联系：" + TESSVANE_CONTACT);
    // containerSize() relies on this null result for unknown names.
    EXPECT_EQ(findControl(monitor::layout::kForm2, "nothing"), nullptr);
}

}  // namespace
