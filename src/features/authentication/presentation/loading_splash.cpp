/*
 * Builds a column with a pulsing indicator above a loading text, centred by a stretch at either
 * end, on the theme's primary colour.
 */
#include "features/authentication/presentation/loading_splash.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/pulsing_indicator.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "state/scope.h"

LoadingSplash::LoadingSplash(state::Scope& scope, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LoadingSplash"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute. The
    // #LoadingSplash selector below keeps the colour off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#LoadingSplash { background-color: %1; }")
                      .arg(theme::css(theme::primary())));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addStretch();
    _indicator = new PulsingIndicator(scope.services().time, Qt::white, kIndicatorSize, this);
    column->addWidget(_indicator, 0, Qt::AlignHCenter);
    column->addSpacing(kGap);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("loadingText"));
    _text->setFont(theme::font(24));
    _text->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(_text, 0, Qt::AlignHCenter);
    column->addStretch();

    const auto retranslate = [this] {
        _text->setText(translate(QStringLiteral("general.loading")));
    };
    watchLanguage(scope, this, retranslate);
    // The label is created empty, so this direct call gives it its first text without waiting for
    // a language change.
    retranslate();
}
