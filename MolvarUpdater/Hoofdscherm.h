#pragma once

#include <QDialog>

// The update installer's main window.
class THoofdscherm : public QDialog
{
    Q_OBJECT
public:
    explicit THoofdscherm(QWidget *parent = nullptr);
};
