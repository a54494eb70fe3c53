// The records of the harvest lists as the back end writes them.
export interface HarvestMusic {
  uuid: string;
  title: string;
  artist: string | null;
  in_vault: boolean;
}
export interface HarvestResearch {
  uuid: string;
  title: string;
  summary: string;
  obsidian_uri: string | null;
  mtime: number;
}
/** Inspiration images and media items share one shape. */
export interface HarvestPicture {
  uuid: string;
  image_path: string;
  caption: string;
  obsidian_uri: string | null;
}
export interface HarvestKnowledge {
  uuid: string;
  caption: string;
  obsidian_uri: string | null;
}
export interface HarvestStock {
  uuid: string;
  caption: string;
  ticker: string | null;
}
export interface HarvestPortfolio {
  uuid: string;
  image_path: string;
  caption: string;
}
export interface HarvestEvent {
  uuid: string;
  caption: string;
}
export interface HarvestStats {
  total: number;
  week: number;
  top_category: string | null;
  top_count: number;
}
