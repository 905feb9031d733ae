#pragma once
// The access token as the rest of the agent sees it; its text form is the authorization value.

#include <QJsonObject>
#include <QString>

#include "core/failure.h"

struct PersonalToken {
    QString token;

    static PersonalToken fromJson(const QJsonObject& json) {
        const QJsonValue value = json.value(QStringLiteral("token"));
        if (!value.isString()) throw Failure(QStringLiteral("token is not a text"));
        return PersonalToken{value.toString()};
    }

    QString toString() const { return QStringLiteral("Bearer ") + token; }
};
