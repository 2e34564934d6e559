#include "users/UserMenu.h"

#include "shell/Form1.h"

UserMenu::UserMenu(Form1& form, AppState& state, Platform& platform)
    : m_form(form), m_state(state), m_platform(platform)
{
}

UserMenu::~UserMenu() = default;

void UserMenu::List1_MouseUp(Qt::MouseButton, const QPoint&) {}

void UserMenu::List1_DblClick() {}
