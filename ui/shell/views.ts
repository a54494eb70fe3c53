// Fills the shell's slots with the views that exist. Each subsystem's view
// module registers itself on import; the entry imports this file once.
import "../taxonomy/register";
import "../dataexport/register";
import "../engines";
import "../photos";
import "../inbox";
import "../health";
import "../settings/register";
import "../onboarding/register";
import "../library/register";
import "../board/register";
import "../vaultswitch/register";
import "../harvest/register";
import "../subs/register";
import "../researchboard/register";
import "../veskboard/register";
import "../research/register";
