import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import "./styles/stage.css";
import "./styles/diagram.css";
import "./styles/picker.css";
import "./styles/chart.css";
import "./screens/stage";
import "./screens/picker";
import "./screens/chart";
import { start } from "./core/startup";

start();
