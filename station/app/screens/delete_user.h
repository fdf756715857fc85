#pragma once
#include "app/screen.h"

// The question before a login is deleted: DELETE or CANCEL.
class DeleteUserScreen : public Screen {
public:
    DeleteUserScreen(const ScreenEnv& env, const QString& name);

private:
    void delete_user();
    QString name_;
};
