#include "features/home/presentation/home_page_controller.h"

#include <QTimer>

#include <QCoroSignal>

#include "features/authentication/application/auth_service.h"
#include "features/home/application/home_page_service.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/stack_trace.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"

namespace {

const QString kLoginRoute = QStringLiteral("/login");

QCoro::Task<void> logOutThenSignal(HomePageController* controller,
                                   std::shared_ptr<async::Latch> done) {
    try {
        co_await controller->logOut();
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("Error during logout: ") + failureText(e));
    }
    Q_EMIT done->fired();
}

QCoro::Task<void> addLanguageBoolOf(std::shared_ptr<HomePageService> service, QList<bool> flags) {
    co_await service->addLanguageBool(std::move(flags));
}

}  // namespace

const state::ControllerProvider<HomePageController> homePageControllerProvider{
    "homePageControllerProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageController>(
            ref.watch(authServiceProvider), ref.watch(homePageServiceProvider), globalContext());
    }};

HomePageController::HomePageController(std::shared_ptr<AuthService> auth,
                                       std::shared_ptr<HomePageService> home, Navigator* context)
    : Controller(context), authService(std::move(auth)), homePageService(std::move(home)) {}

QCoro::Task<QList<Report>> HomePageController::fetchReports() {
    const std::shared_ptr<HomePageService> service = homePageService;
    bool refused = false;
    try {
        co_return co_await service->fetchReports();
    } catch (const std::exception& e) {
        const QString text = failureText(e);
        refused = text.contains(QLatin1String("401"));
        if (!refused) consoleLine(QStringLiteral("Error fetching reports: ") + text);
    }
    if (refused) {
        // The logout runs as a task of its own, after the one that met the refusal, and the
        // fetch ends only once it is done. The caller keeps this controller alive meanwhile.
        auto done = std::make_shared<async::Latch>();
        QTimer::singleShot(0, done.get(), [this, done] { logOutThenSignal(this, done); });
        co_await qCoro(done.get(), &async::Latch::fired);
    }
    co_return QList<Report>{};
}

QCoro::Task<void> HomePageController::printReports(QList<Report> batch) {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->printReports(std::move(batch));
}

QCoro::Task<void> HomePageController::printReport(Report report) {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->printReport(std::move(report));
}

QCoro::Task<void> HomePageController::logOut() {
    std::optional<QString> failure;
    try {
        setOperationState(OperationState::loading());
        co_await authService->logOut();
        setOperationState(OperationState::idle());
        if (!globalContext()) {
            consoleLine(QStringLiteral("Global context is null, cannot navigate to login page"));
            co_return;
        }
        Navigator* navigator = context();
        if (!navigator) throw Failure(QStringLiteral("The home controller has no view context"));
        navigator->pushNamedAndRemoveUntil(kLoginRoute);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (!failure) co_return;
    consoleLine(QStringLiteral("Error during logout: ") + *failure);
    setOperationState(OperationState::failed(*failure, StackTrace::current().toString()));
    if (Navigator* navigator = globalContext()) {
        consoleLine(QStringLiteral("State or Context error, for logout"));
        navigator->pushNamedAndRemoveUntil(kLoginRoute);
    }
}

QCoro::Task<void> HomePageController::startService() {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->startService();
}

QCoro::Task<void> HomePageController::getUserInfo() {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->getUserInfo();
}

QCoro::Task<void> HomePageController::savePrintingParameters(PrintSettings settings) {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->savePrintingParameters(std::move(settings));
}

QCoro::Task<void> HomePageController::savePrintingParameters(QString top, QString bottom,
                                                             QString left, QString right,
                                                             QString printer, QString delay,
                                                             QString scale, int reportTypeIndex) {
    return savePrintingParameters(PrintSettings{.top = top,
                                                .bottom = bottom,
                                                .left = left,
                                                .right = right,
                                                .scale = scale,
                                                .delay = delay,
                                                .printer = printer,
                                                .reportTypeIndex = reportTypeIndex});
}

QCoro::Task<void> HomePageController::savePrinterUrl(QString printer) {
    homePageService->savePrinterUrl(std::move(printer));
    co_return;
}

QCoro::Task<void> HomePageController::changeLanguage(QLocale locale) {
    if (locale.language() == QLocale::Japanese)
        addLangugageBool({true, false});
    else if (locale.language() == QLocale::English)
        addLangugageBool({false, true});

    // Without a view the interface keeps its language; the flags and formats still follow.
    if (Navigator* navigator = context()) {
        if (Localization* localization = navigator->scope().services().localization)
            localization->setLocale(locale);
    }
    QLocale::setDefault(locale);
    co_await getLanguageBool();
}

QCoro::Task<void> HomePageController::getLanguageBool() {
    const std::shared_ptr<HomePageService> service = homePageService;
    co_await service->getLanguageBool();
}

void HomePageController::addLangugageBool(QList<bool> flags) {
    async::spawn(addLanguageBoolOf(homePageService, std::move(flags)), "storing language flags");
}
