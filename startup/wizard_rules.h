// What start-up hands the wizard: its pages from elsewhere, the online
// package's decision and the folder rules the startup page applies.
#pragma once
#include "install_dir_rules.h"
#include "main_dialog.h"

WizardParts MakeWizardParts();
// Lives for the process.
IInstallDirRules& WizardInstallDirRules();
