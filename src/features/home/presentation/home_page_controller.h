#pragma once
// What the home screen, its bar and its form call.

#include <QLocale>
#include <memory>

#include <QCoroTask>

#include "features/home/domain/print_settings.h"
#include "features/home/domain/report.h"
#include "routing/controller.h"
#include "state/scope.h"

class AuthService;
class HomePageService;

class HomePageController : public Controller {
    Q_OBJECT
public:
    HomePageController(std::shared_ptr<AuthService> authService,
                       std::shared_ptr<HomePageService> homePageService, Navigator* context);

    // Never fails: a refused token schedules one logout and gives an empty list.
    QCoro::Task<QList<Report>> fetchReports();
    // The fetch a start makes at once. What it finds that finished while the agent was closed is
    // told with its "Print them" bar, as a cycle would tell it; what finished since the start is
    // printed after its delay, as a cycle's batch is.
    QCoro::Task<void> fetchReportsAtStart(state::Scope& scope);
    QCoro::Task<void> printReports(QList<Report> batch);
    QCoro::Task<void> printReport(Report report);
    QCoro::Task<void> logOut();
    QCoro::Task<void> startService();
    QCoro::Task<void> getUserInfo();
    QCoro::Task<void> savePrintingParameters(PrintSettings settings);
    // The same from loose texts, in the order the form lists them.
    QCoro::Task<void> savePrintingParameters(QString top, QString bottom, QString left,
                                             QString right, QString printer, QString delay,
                                             QString scale, int reportTypeIndex);
    QCoro::Task<void> savePrinterUrl(QString printer);
    QCoro::Task<void> changeLanguage(QLocale locale);
    QCoro::Task<void> getLanguageBool();
    void addLangugageBool(QList<bool> flags);

private:
    std::shared_ptr<AuthService> _authService;
    std::shared_ptr<HomePageService> _homePageService;
};

extern const state::ControllerProvider<HomePageController> homePageControllerProvider;
