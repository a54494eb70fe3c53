// Hands the cluster store and the settings editor to the shell. The onboarding
// picker is exported for the wizard, which imports it directly. The editor is
// fetched when the settings page that holds it opens.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";
import { bucketByCluster, currentClusters, findCluster, resolveCluster, useClusters } from "./store";

export { OnboardingTaxonomy } from "./OnboardingTaxonomy";

hosted.clusters = { useClusters, currentClusters, findCluster, resolveCluster, bucketByCluster };
hosted.settings.TaxonomyEditor = lazyView(() => import("./TaxonomyEditor").then((m) => m.TaxonomyEditor));
