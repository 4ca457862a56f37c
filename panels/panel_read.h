/*
 * Lists directories or archives into panels and places their cursors by name.
 */
#pragma once

struct TPanel;

void ReadPanel(TPanel& panel);
void RereadPanels();
void GrowPanelEntries(TPanel& panel);
void SetCursorToName(TPanel& panel, const wchar_t* name);
