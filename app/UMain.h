#pragma once

#include <QMainWindow>

// The main window with the entry list. For now an empty window: the vault it will carry lives in vault/.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
};
