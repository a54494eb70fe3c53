// Hands the cluster store and the settings editor to the shell. The onboarding
// picker is exported for the wizard, which imports it directly.
import { hosted } from "../shell/hosted";
import { bucketByCluster, currentClusters, findCluster, resolveCluster, useClusters } from "./store";
import { TaxonomyEditor } from "./TaxonomyEditor";

export { OnboardingTaxonomy } from "./OnboardingTaxonomy";

hosted.clusters = { useClusters, currentClusters, findCluster, resolveCluster, bucketByCluster };
hosted.settings.TaxonomyEditor = TaxonomyEditor;
